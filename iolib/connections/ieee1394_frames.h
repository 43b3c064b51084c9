#pragma once
// The two layouts of the 84-byte isochronous input frame of the IEEE 1394 devices and their
// parsers into input images. Both parsers work on a received frame and write images that the
// caller then publishes; they allocate nothing.
//
// "F" frame (every model but the Corvo and the two-axis controller): each image byte of an arm
// on an even frame byte, the arm's status and speed/revision bytes, 'F', the arm count '1' or
// '2', the shared inputs and counter bytes.
// "FW" status-block frame (Corvo, two-axis controller): three encoder words, three analog
// channels as two readings each, counter, flags and fault bits, the letters "FW".
#include <cstdint>

#include "connections/haptic_connection.h"

inline constexpr uint32_t k1394FrameBytes = 84;

// Smoothing state of one analog channel of the "FW" frame.
struct AnalogFilter {
  bool started;
  double value;     // smoothed value
  int32_t rounded;  // the value rounded for the image
};

// An "F" frame into the first arm's image and, for a '2' frame, the second arm's (`second`
// may be null: the second arm is then not kept). False, with nothing written, when byte 68 is
// not 'F' or byte 69 is neither '1' nor '2'.
bool ParseFFrame(const uint8_t frame[k1394FrameBytes], InputImage* first, InputImage* second);

// An "FW" frame into `image`, advancing the three channel filters. False, with nothing
// written, when bytes 30-31 are not "FW".
bool ParseFWFrame(const uint8_t frame[k1394FrameBytes], AnalogFilter filters[3], InputImage* image);
