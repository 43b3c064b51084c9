#pragma once
// The connection bases as the library's own code uses them: the classes and records are the
// public ones (iolib/raw_objects.h); here are the whole-record copies the transports use and the
// map from a connection status to a library result code.
#include <cstdint>

#include "iolib/export.h"
#include "iolib/raw_objects.h"

// Field-by-field relaxed copies, for transports publishing a new image or sending a frame
// (inline: the servo tick takes several).
inline InputImage LoadImage(const InputImage& image) {
  InputImage copy;
  for (int i = 0; i < 6; ++i) copy.counts[i] = LoadRelaxed(image.counts[i]);
  copy.counter = LoadRelaxed(image.counter);
  copy.status = LoadRelaxed(image.status);
  copy.inputs = LoadRelaxed(image.inputs);
  copy.speedRevision = LoadRelaxed(image.speedRevision);
  return copy;
}

inline void StoreImage(InputImage& image, const InputImage& newImage) {
  for (int i = 0; i < 6; ++i) StoreRelaxed(image.counts[i], newImage.counts[i]);
  StoreRelaxed(image.counter, newImage.counter);
  StoreRelaxed(image.status, newImage.status);
  StoreRelaxed(image.inputs, newImage.inputs);
  StoreRelaxed(image.speedRevision, newImage.speedRevision);
}

inline OutputFrame LoadFrame(const OutputFrame& frame) {
  OutputFrame copy;
  for (int i = 0; i < 3; ++i) copy.dac[i] = LoadRelaxed(frame.dac[i]);
  copy.control = LoadRelaxed(frame.control);
  copy.sequence = LoadRelaxed(frame.sequence);
  return copy;
}

inline void StoreFrame(OutputFrame& frame, const OutputFrame& newFrame) {
  for (int i = 0; i < 3; ++i) StoreRelaxed(frame.dac[i], newFrame.dac[i]);
  StoreRelaxed(frame.control, newFrame.control);
  StoreRelaxed(frame.sequence, newFrame.sequence);
}

// The mode of ReadWriteTandrelData that switches the device off: the transport makes each of
// its command frames the off command (SetOffFrame) and sends it at once, also while its servo
// timer is stopped, when the other modes send nothing. True when the command went out.
inline constexpr int kTransferOff = 3;

// `frame` as the off command: every DAC word idle, the amplifier and encoder-reset bits clear;
// the light and transport bits stay.
inline void SetOffFrame(OutputFrame& frame) {
  for (uint16_t& word : frame.dac) StoreRelaxed(word, kIdleDacWord);
  StoreRelaxed(frame.control, static_cast<uint8_t>(LoadRelaxed(frame.control) &
                                                   ~(kControlAmplifiers | kControlEncoderReset)));
}

// A 16-bit motor value (0x8000 = no torque) as the frame's 12-bit DAC word: 4095 - (v >> 4).
constexpr uint16_t DacWordFromMotorValue(uint16_t value) {
  return static_cast<uint16_t>(4095 - (value >> 4));
}

// Connection status -> library result code; the card type picks the communication codes.
// A null connection maps as a card type of 0 (neither parallel port nor IEEE 1394).
TANDREL_EXPORT int MapConnectionError(CHapticConnection* connection, int status);
// The same map for a known card type (used where no connection exists).
int MapConnectionStatus(int32_t cardType, int status);
