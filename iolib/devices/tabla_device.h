#pragma once
// The Tabla arm (model 3): encoder offsets from the automatic calibration, status light showing
// whether the arm still needs calibrating, amplifier restart on faults while waiting for it.
#include "devices/model_support.h"
#include "devices/tandrel_3dof_device.h"

class TANDREL_EXPORT CTandrelTablaDevice : public CTandrel3DOFDevice {
 public:
  // Base defaults, then encoder signs -1 -1 -1 1 -1 1, motor signs 1 1 1 1 -1 1, and a new
  // CTandrelAutoCalibration (left empty when there is no memory).
  CTandrelTablaDevice(_TANDREL_DEVICE_DATA* data, const char* name, const StateFileFolder& folder = {});
  // Deletes the calibration first (it writes what it calibrated), then the connection.
  ~CTandrelTablaDevice() override;

  // A successful transfer runs the calibration step on reads (type 0), sets the status light
  // and subtracts the offsets from a freshly transferred image; a failed one, or a calibration
  // reset asked for through the connection's `request`, resets the calibration and gives the
  // mapped can't-communicate status. No I/O connection: mapped -11.
  int ReadWriteTandrelData(int type, int mode) override;
  int EnableAmplifiers(bool on) override;  // clears the flag tables when switching on
  int ResetEncoders() override;            // 0: the offsets come from calibration
  // Polls with reads (1 ms apart on IEEE 1394) for up to 3000 ms, restarting the amplifiers on
  // velocity and over-current faults: 0 ready, 1 while a fault stays.
  int WaitForDeviceReady(bool poll) override;
  int SetAngleOffsets(const double degrees[3]) override;  // 0, the refusal, or -5 not saved

 protected:
  struct NoCalibration {};
  // For the Ulmar arm: the Tabla defaults without the automatic calibration.
  CTandrelTablaDevice(_TANDREL_DEVICE_DATA* data, const char* name, const StateFileFolder& folder,
                      NoCalibration);

  CalibratedTransfer transfer_;
};
