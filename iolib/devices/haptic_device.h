#pragma once
// The device-model interface: 48 operations in slot order through which the API object reads a
// device, converts its counts into angles, pose and velocities, and turns forces into motor
// words. The bodies here are the three-driven-joint arm's; a model replaces only what differs.
//
// Every operation that can fail returns a library result code (0 success); connection statuses
// are mapped (MapConnectionError) before they leave. All operations run on the thread that
// updates the device and take no lock; nothing here allocates after CreateConnection.
#include <atomic>
#include <cstdint>

#include "devices/state_files.h"
#include "iolib/device_data.h"
#include "iolib/export.h"

class CHapticConnection;
class CIOConnection;
class CTandrelCalibration;

class TANDREL_EXPORT CHapticDevice {
 public:
  // `folder`: where the device's state files live (an opening pins its configuration folder).
  CHapticDevice(_TANDREL_DEVICE_DATA* data, const char* name, const StateFileFolder& folder = {});
  CHapticDevice(const CHapticDevice&) = delete;
  CHapticDevice& operator=(const CHapticDevice&) = delete;

  /* 0 */ virtual ~CHapticDevice();  // closes and deletes the connection
  /* 1 */ virtual int CreateConnection() = 0;
  /* 2 */ virtual void DestroyConnection();
  /* 3 */ virtual int ReadWriteTandrelData(int type, int mode);  // (0,0) read, (1,2) write
  /* 4 */ virtual CHapticConnection* GetConnection();
  /* 5 */ virtual CHapticConnection* GetHapticConnection();
  /* 6 */ virtual CIOConnection* GetIOConnection();
  /* 7 */ virtual CTandrelCalibration* GetCalibration();
  /* 8 */ virtual int GetCalibrationStatus(int& bits);  // 0
  /* 9 */ virtual int UpdateCalibration();              // 0
  /* 10 */ virtual void ResetCalibration();             // nothing
  /* 11 */ virtual int EnableAmplifiers(bool on);
  /* 12 */ virtual int ResetEncoders();
  /* 13 */ virtual int GetEncoders(int16_t out[6]) = 0;
  /* 14 */ virtual int GetPinchValue(double* value) = 0;
  /* 15 */ virtual int WaitForDeviceReady(bool poll);  // 1 while a fault stays, 0 ready
  /* 16 */ virtual int GetDeviceStatus();
  /* 17 */ virtual int GetStylusSwitch(int index);
  /* 18 */ virtual int ReservedOperation(int value);  // 0
  /* 19 */ virtual int GetStylusPresence();
  /* 20 */ virtual int GetInkwellSwitch();
  /* 21 */ virtual int ZeroMotorOutputs();
  /* 22 */ virtual int WriteDACWords(const uint16_t words[6]);  // offset binary, not sent
  /* 23 */ virtual int GetHardwareRevNum();
  /* 24 */ virtual int OverrideStatusLight(int mode);
  /* 25 */ virtual int RestoreStatusLight();
  /* 26 */ virtual bool IsStatusLightEnabled();
  /* 27 */ virtual int ReadStatusLight();
  /* 28 */ virtual int GetNumAxes() = 0;
  /* 29 */ virtual int UpdateState() = 0;
  /* 30 */ virtual int UpdateEndpoint();
  /* 31 */ virtual int UpdateJacobian() = 0;
  /* 32 */ virtual int SetAngleOffsets(const double degrees[3]);  // 0
  /* 33 */ virtual int CalculateJointAngles(const int32_t counts[6], double angles[6], bool keep);
  /* 34 */ virtual int CalculateEncoders(const double angles[6], int32_t counts[6]);
  /* 35 */ virtual int ApplyEncoderSigns(const int32_t in[6], int32_t out[6]);
  /* 36 */ virtual int CalculateEndpointTransform(const double angles[6], double transform[16],
                                                  const double* trig) = 0;
  /* 37 */ virtual int UpdateJointVelocity();
  /* 38 */ virtual int UpdateCartesianVelocity();
  /* 39 */ virtual int CheckVelocity();
  /* 40 */ virtual int ForceToJointTorque(const double force[6], double torque[6]);
  /* 41 */ virtual int JointToMotorTorque(const double joint[6], double motor[6]);
  /* 42 */ virtual int CommandMotorVoltages(const double volts[6], double applied[6]);
  /* 43 */ virtual int ComputeMotorDACValues(bool limit);
  /* 44 */ virtual int WriteMotorDACValues();
  /* 45 */ virtual int LimitMotorTorques();
  /* 46 */ virtual int UpdateThermalModel();  // nonzero: a motor is too warm
  /* 47 */ virtual bool IsRampRestartNeeded();

  // Takes ownership of `created` (replacing any connection), stores the model type in it and
  // opens it: 0 or the mapped status of AllocateConnection; -8 when `created` is null. The
  // second half of every CreateConnection; tests hand a fake connection in through it.
  int AttachConnection(CIOConnection* created);
  // The off command to the device at once (every DAC word idle, amplifiers and encoder reset
  // off), also while the servo loop's transfers are stopped: 0, or the failed transfer's code.
  int SendOffCommand();
  // The motor words of no torque into the command frames, not sent: the next transfer carries
  // them. 0, or the connection's mapped status.
  int ZeroMotorWords();
  // Forces go off while another thread may be in the middle of sending a force, whose words
  // could reach the device after the off command: the next update sends it once more.
  void OweOffCommand() { offOwed.store(true); }
  void ForgetOwedOffCommand() { offOwed.store(false); }
  // The owed off command, sent once: 0 (also when none is owed), or the transfer's code.
  int SendOwedOffCommand();
  // The API object whose record and name this device works on has handed them to another
  // object (a copy or a move of it): from now on the device and its connection work on those.
  void MoveRecord(_TANDREL_DEVICE_DATA* newData, const char* newName);

  const char* name;                  // configuration name, owned by the API object
  _TANDREL_DEVICE_DATA* data;        // owned by the API object
  CIOConnection* connection;         // owned; null until CreateConnection, always for the null device
  CTandrelCalibration* calibration;  // owned by models that have one
  DeviceStateFiles stateFiles;
  // The last update's read of the device: 0, or the code of a device that did not answer.
  int lastReadResult = 0;

 private:
  std::atomic<bool> offOwed{false};

 protected:
  bool IsNullDevice() const;
  // MapConnectionError on this device's connection, or on the record's card type without one.
  int Map(int status) const;
  // The joint velocity filter. With `deviceVelocities` the arm axes take the velocities a network
  // device reports; `wrappingAxis` (or -1) names an absolute encoder that wraps once a turn.
  int FilterJointVelocity(bool deviceVelocities, int wrappingAxis);
  // Clips each of the first `axes` motor commands at its clip level, or refuses one beyond its
  // error threshold where the axis has no clip level.
  int ClipMotorCommands(int axes);
  // The over-temperature guard of the DAC writes, on motors 0..motors-1: while a latch holds,
  // the estimate cools for the time that really passed and the latch goes once every motor is
  // below its restart margin (true while it still holds); a step that finds a motor too hot
  // latches, and the estimate goes to the temperature file.
  bool StillTooWarm(int motors, bool compareCore);
  void LatchOverTemperature();
};

// Where an object's state files live: the folder its device was opened from, or (no device) the
// configuration directory of the moment.
inline StateFileFolder StateFolderOf(const CHapticDevice* device) {
  return device != nullptr ? device->stateFiles.folder : StateFileFolder{};
}
