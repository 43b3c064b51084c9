#pragma once
// The devices' parallel-port kernel driver, as this package uses it: its device object
// "\\.\TandrelEPP_N" (port index N, 0 to 3) is opened for reading and writing, takes
// synchronous buffered control requests, and is closed. The requests and their buffers below
// are the whole contract with the driver.
//
// Here it stands in front of the simulated cards of sim/; with no simulated card on a port its
// device object does not exist and opening it fails, as on a PC without the card.
#include <cstddef>
#include <cstdint>

namespace platform {

// Control codes: device type 0x9C40, buffered, any access.
constexpr uint32_t EppControlCode(uint32_t function) { return 0x9C40u << 16 | function << 2; }
inline constexpr uint32_t IOCTL_SET_HARDWARE_TIMER_FLAGS = EppControlCode(0x905);
inline constexpr uint32_t IOCTL_READ_WRITE_DATA = EppControlCode(0x910);
inline constexpr uint32_t IOCTL_PORT_TALK_TEST = EppControlCode(0x911);
inline constexpr uint32_t IOCTL_ENABLE_TIMER_EVENT = EppControlCode(0x915);
inline constexpr uint32_t IOCTL_DISABLE_TIMER_EVENT = EppControlCode(0x916);
static_assert(IOCTL_SET_HARDWARE_TIMER_FLAGS == 0x9C402414);
static_assert(IOCTL_READ_WRITE_DATA == 0x9C402440);
static_assert(IOCTL_PORT_TALK_TEST == 0x9C402444);
static_assert(IOCTL_ENABLE_TIMER_EVENT == 0x9C402454);
static_assert(IOCTL_DISABLE_TIMER_EVENT == 0x9C402458);

// IOCTL_READ_WRITE_DATA, in and out: arm slot a (0 or 1) takes part when bit a of `armMask` is
// set; its 8-byte command frame goes in at the start of its block, its 16-byte input image
// comes back in the whole block. Bytes not named for a transfer carry no meaning.
struct EppExchangeBuffer {
  uint8_t armMask;
  uint8_t imageLength[2];  // 16 for each arm exchanged
  uint8_t frameLength[2];  // 8 for each arm exchanged
  uint8_t block[2][16];
  uint8_t amplifiers;  // 1: the amplifiers are to be on
};
static_assert(sizeof(EppExchangeBuffer) == 38);
static_assert(offsetof(EppExchangeBuffer, imageLength) == 1);
static_assert(offsetof(EppExchangeBuffer, frameLength) == 3);
static_assert(offsetof(EppExchangeBuffer, block) == 5);
static_assert(offsetof(EppExchangeBuffer, amplifiers) == 37);

// IOCTL_ENABLE_TIMER_EVENT, in: the driver signals `event` once per period.
struct EppTimerEventRequest {
  uint32_t event;         // an event handle (platform::EventHandle)
  uint8_t softwareTimer;  // 1: the driver's timer of `periodMs`; 0: the card's hardware timer
  uint8_t padding[3];
  int32_t periodMs;
};
static_assert(sizeof(EppTimerEventRequest) == 12);
static_assert(offsetof(EppTimerEventRequest, softwareTimer) == 4);
static_assert(offsetof(EppTimerEventRequest, periodMs) == 8);

// IOCTL_SET_HARDWARE_TIMER_FLAGS, in: the register, then control bits 5-7 (0x20 the 2000 Hz
// timer, 0xC0 the timer on).
inline constexpr uint8_t kEppTimerFlagsRegister = 0x16;

// System error codes of the driver calls (0: success).
inline constexpr uint32_t kErrorFileNotFound = 2;  // no such device object
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorInvalidParameter = 87;

// A driver handle; kInvalidDriverHandle when not open.
using DriverHandle = int32_t;
inline constexpr DriverHandle kInvalidDriverHandle = -1;

// Opens an existing device object for reading and writing, sharing reads; kInvalidDriverHandle
// on failure (DriverLastError tells why).
DriverHandle OpenDriverDevice(const char* path);
// One synchronous control request; false on failure (DriverLastError tells why). `returned`
// (optional) gets the bytes written to `out`; `in` and `out` may be the same buffer.
bool DriverIoControl(DriverHandle handle, uint32_t code, const void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned = nullptr);
bool CloseDriverDevice(DriverHandle handle);
// The calling thread's error code of its last failed driver call.
uint32_t DriverLastError();

}  // namespace platform
