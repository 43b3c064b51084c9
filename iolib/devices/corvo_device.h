#pragma once
// The Corvo arm (model 5): inkwell calibration, two stylus buttons, a current-limiting
// amplifier in its thermal model, counted faults while waiting for the device.
#include "devices/model_support.h"
#include "devices/tandrel_3dof_device.h"

class TANDREL_EXPORT CTandrelCorvoDevice : public CTandrel3DOFDevice {
 public:
  // Base defaults, then encoder signs -1 -1 1 1 -1 1, motor signs 1 1 -1 -1 1 -1, motor
  // voltage scale 1.0, and a new CTandrelInkwellCalibration with the Corvo inkwell readings.
  CTandrelCorvoDevice(_TANDREL_DEVICE_DATA* data, const char* name, const StateFileFolder& folder = {});
  // Deletes the calibration first (it writes what it calibrated), then the connection.
  ~CTandrelCorvoDevice() override;

  // As the Tabla's, except that a failed transfer keeps the calibration and the test
  // application's reset request is not the Corvo's to answer.
  int ReadWriteTandrelData(int type, int mode) override;
  int EnableAmplifiers(bool on) override;  // clears the inkwell debounce when switching on
  int ResetEncoders() override;            // 0: the offsets come from calibration
  // Polls with reads 1 ms apart for up to 3000 ms; logs overspeed, over-current and watchdog
  // faults with the process-wide fault counter and restarts the amplifiers on the first two.
  int WaitForDeviceReady(bool poll) override;
  int GetStylusSwitch(int index) override;                // buttons 0 and 1
  int SetAngleOffsets(const double degrees[3]) override;  // 0, the refusal, or -5 not saved
  int UpdateThermalModel() override;                      // the Corvo step
  bool IsRampRestartNeeded() override;                    // input 0 reads 0; never on a network device

  // The process-wide fault counter of WaitForDeviceReady (1 at start and after a good status).
  static int32_t FaultCounter();
  static void ResetFaultCounter();

  // The Corvo inkwell readings, in image-word axis order.
  static constexpr int16_t kInkwellPosition[6] = {0, -659, -910, 2048, 2654, 2048};

 private:
  CalibratedTransfer transfer_;
};
