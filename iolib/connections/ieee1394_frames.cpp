// The parsers of the "F" and "FW" input frames.
#include "connections/ieee1394_frames.h"

#include <bit>
#include <cstring>

// Image words are copied byte for byte from the little-endian frame.
static_assert(std::endian::native == std::endian::little);

namespace {

// "F" frame.
constexpr int kFirstArmBytes = 4;
constexpr int kSecondArmBytes = 36;
constexpr int kFirstStatus = 30;
constexpr int kFirstSpeedRevision = 34;
constexpr int kSecondStatus = 62;
constexpr int kSecondSpeedRevision = 66;
constexpr int kFrameLetter = 68;
constexpr int kArmCount = 69;
constexpr int kInputs = 71;
constexpr int kCounter = 72;
constexpr int kImageBytesInFrame = 12;  // counts[0..5]; the last four image bytes come apart

// "FW" frame.
constexpr int kEncoderAxis0 = 4;
constexpr int kEncoderAxis1 = 6;
constexpr int kEncoderAxis2 = 8;
constexpr int kSecondReadings = 10;  // B1, B2, B3
constexpr int kFwCounter = 18;
constexpr int kFlags = 19;
constexpr int kFaults = 21;
constexpr int kFirstReadings = 22;  // A1, A2, A3
constexpr int kFwLetters = 30;

constexpr uint8_t kFlagButtonReleased = 0x01;
constexpr uint8_t kFlagStylusAbsent = 0x02;
constexpr uint8_t kFlagInputsActive = 0x04;
constexpr uint8_t kFlagRatio = 0x10;
constexpr uint8_t kFlagStatusBit7 = 0x20;
constexpr uint8_t kFaultOverCurrent = 0x08;
constexpr uint8_t kFaultWatchdog = 0x10;

uint16_t Word(const uint8_t* frame, int at) {
  return static_cast<uint16_t>(frame[at] | (frame[at + 1] << 8));
}

void ParseArm(const uint8_t* frame, int firstByte, int statusByte, int speedByte, InputImage* image) {
  uint8_t bytes[sizeof(InputImage)];
  for (int i = 0; i < kImageBytesInFrame; ++i) bytes[i] = frame[firstByte + 2 * i];
  std::memcpy(image->counts, bytes, sizeof image->counts);
  image->counter = frame[kCounter];
  image->status = frame[statusByte];
  image->inputs = frame[kInputs];
  image->speedRevision = frame[speedByte];
}

// One analog channel: the two readings as a ratio of 4095 when the device measures ratios, the
// first reading alone otherwise. A ratio with a reading at either rail says nothing this frame.
void FilterChannel(uint16_t first, uint16_t second, bool ratio, AnalogFilter& filter) {
  double x = first;
  if (ratio) {
    if (first == 0 || first == 0xFFFF || second == 0 || second == 0xFFFF) return;
    x = static_cast<double>(uint32_t{second} * 4095u / (uint32_t{second} + first));
  }
  if (!filter.started) {
    filter.value = x;
    filter.started = true;
  }
  filter.value = 0.9 * filter.value + 0.1 * x;
  filter.rounded = static_cast<int32_t>(filter.value + 0.5);
}

}  // namespace

bool ParseFFrame(const uint8_t frame[k1394FrameBytes], InputImage* first, InputImage* second) {
  if (frame[kFrameLetter] != 'F') return false;
  const uint8_t arms = frame[kArmCount];
  if (arms != '1' && arms != '2') return false;
  ParseArm(frame, kFirstArmBytes, kFirstStatus, kFirstSpeedRevision, first);
  if (arms == '2' && second != nullptr) {
    ParseArm(frame, kSecondArmBytes, kSecondStatus, kSecondSpeedRevision, second);
  }
  return true;
}

bool ParseFWFrame(const uint8_t frame[k1394FrameBytes], AnalogFilter filters[3], InputImage* image) {
  if (frame[kFwLetters] != 'F' || frame[kFwLetters + 1] != 'W') return false;
  const uint8_t flags = frame[kFlags];
  const uint8_t faults = frame[kFaults];

  for (int k = 0; k < 3; ++k) {
    FilterChannel(Word(frame, kFirstReadings + 2 * k), Word(frame, kSecondReadings + 2 * k),
                  (flags & kFlagRatio) != 0, filters[k]);
  }
  image->counts[0] = static_cast<int16_t>(Word(frame, kEncoderAxis1));
  image->counts[1] = static_cast<int16_t>(Word(frame, kEncoderAxis2));
  image->counts[2] = static_cast<int16_t>(Word(frame, kEncoderAxis0));
  for (int k = 0; k < 3; ++k)
    image->counts[3 + k] = static_cast<int16_t>(static_cast<uint16_t>(filters[k].rounded));
  image->counter = frame[kFwCounter];
  image->inputs = 0;

  uint8_t status = 0;
  if (flags & kFlagStatusBit7) status |= 0x80;
  if (!(faults & kFaultWatchdog)) status |= kStatusWatchdogGood;
  if (faults & kFaultOverCurrent) status |= kStatusOverCurrent;
  if (!(flags & kFlagInputsActive)) status |= kStatusInput0 | kStatusInput1 | kStatusInput2;
  if (flags & kFlagButtonReleased) status |= kStatusButton;
  if (flags & kFlagStylusAbsent) status |= kStatusPresence;
  image->status = status;

  // Overspeed of axes 0, 1, 2 in bits 4-6; the status block carries no hardware revision.
  image->speedRevision = static_cast<uint8_t>((faults >> 1) & kSpeedErrorMask);
  return true;
}
