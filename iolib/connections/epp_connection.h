#pragma once
// The parallel-port transport: one arm (card type 1) or the six-axis arm's two arms on one port
// (card type 2), through the devices' parallel-port driver. Each transfer is one synchronous
// 38-byte exchange request that sends the command frames and brings back the input images; the
// driver's timer event paces the servo loop when this device is the timing device.
#include <cstdint>

#include "connections/haptic_connection.h"
#include "platform/epp.h"

class CEPPConnection : public CIOConnection {
 public:
  explicit CEPPConnection(ConnectionDescriptor* descriptor);
  ~CEPPConnection() override;

  int AllocateConnection() override;
  void DeleteConnection() override;
  int CheckStatus() override;
  int GetInkwellSwitch() override;
  int SetServoLoopRate(uint32_t rateHz) override;
  int GetServoLoopRate() override;
  int EnableServoLoopTimer(platform::EventHandle event, int on) override;
  int OverrideStatusLight(int value) override;
  int RestoreStatusLight() override;
  bool IsStatusLightEnabled() override;
  int ReadStatusLight() override;
  bool HasCommunicationFailed() override;
  bool PortTalkTest() override;
  bool ReadWriteTandrelData(int type, int mode) override;
  void SetStatusLight(int pattern) override;

  int32_t rate;       // servo rate in Hz
  bool timerRunning;  // the driver's timer event is on
  bool lightOverridden;
  int32_t lightOverride;          // last OverrideStatusLight value
  platform::DriverHandle device;  // the driver's device object; kInvalidDriverHandle when closed
  int32_t lightPattern;           // last SetStatusLight pattern
  bool commFailed;                // written by the servo thread, read by API calls: relaxed access

 protected:
  // One exchange request on `buffer`; every exchange then clears the servo tick, because the
  // servo thread leaves a parallel-port timing device's event set.
  bool Exchange(platform::EppExchangeBuffer& buffer);
  // Clears the servo tick; returns `transferred`.
  bool ClearTick(bool transferred);
  void CloseDevice();

 private:
  int SetHardwareTimerFlags(bool on);
};

class CDoubleEPPConnection : public CEPPConnection {
 public:
  explicit CDoubleEPPConnection(ConnectionDescriptor* descriptor);
  ~CDoubleEPPConnection() override;

  int AllocateConnection() override;
  int ResetSecondEncoders() override;
  int GetAnalogValue(uint16_t* value) override;
  int GetGimbalValues(int16_t values[3]) override;
  int CheckStatus() override;
  int GetSwitch(int index) override;
  int GetPresence() override;
  int GetInkwellSwitch() override;
  int GetDigitalInput(int index) override;
  int WriteSecondDACValues(const uint16_t values[3]) override;
  int EnableSecondAmplifiers(bool on) override;
  int OverrideStatusLight(int value) override;
  int RestoreStatusLight() override;
  bool IsStatusLightEnabled() override;
  int ReadStatusLight() override;
  bool ReadWriteTandrelData(int type, int mode) override;
  void SetStatusLight(int pattern) override;

  InputImage image2nd;  // the second arm (joints 3 to 5)
  OutputFrame frame2nd;
};

// The makers of the connection factory's table.
CIOConnection* MakeEPPConnection(ConnectionDescriptor* descriptor);
CIOConnection* MakeDoubleEPPConnection(ConnectionDescriptor* descriptor);
