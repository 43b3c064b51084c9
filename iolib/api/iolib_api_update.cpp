// Update, status, forces and commands of the device API object: the per-tick read of the
// device, the device status with its error tolerance, switching forces on and off, the force
// and torque commands with their ramp and checks, the calibration update and the servo rate.
//
// UpdateTandrel, TandrelStatus and the commands run once per servo tick: on their normal path
// they allocate nothing, take no lock and touch no file but the forces log when it is open (a
// row per 100 ms at most). Switching forces off (also when an update or a command finds the arm
// too fast or a motor too warm) writes the temperature file and waits for the amplifiers, as it
// must.
#include "api/force_ramp.h"
#include "api/iolib_api.h"
#include "api/update_debounce.h"
#include "api/update_state.h"
#include "common/library_statics.h"
#include "common/poll_timeout.h"
#include "common/saturating_count.h"
#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/haptic_device.h"
#include "devices/thermal_estimate.h"
#include "devices/thermal_forces_log.h"
#include "devices/thermal_guard.h"
#include "devices/thermal_model.h"
#include "iolib/log.h"
#include "iolib/result_codes.h"

namespace {

constexpr int kEnablePollMs = 3000;
constexpr int32_t kTolerableStatusErrors = 15;
constexpr uint32_t kLowestServoRate = 500;
// A first reduction ratio this large means an arm whose counts mean nothing until it is reset.
constexpr double kUnresetReduction = 32767.0;
// The devices' watchdog drops the amplifiers 100 ms after the last command; a gap between two
// transfers longer than this (the margin is for the device's clock) is taken for one.
constexpr int64_t kWatchdogGapMs = 80;
// The same in ticks of the library's counter, whose frequency is fixed.
constexpr int64_t kWatchdogGapTicks = platform::kPerformanceFrequency * kWatchdogGapMs / 1000;

// Device statuses that count towards the error tolerance of TandrelStatus.
bool IsCountedStatus(int status) {
  switch (status) {
    case kTandrelCannotCommunicate:
    case kTandrelCannotCommunicate1394:
    case kTandrelVelocityExceeded:
    case kTandrelDeviceFault:
    case kTandrelLimitExceeded:
      return true;
    default:
      return false;
  }
}

// Motors the over-temperature lock-out of EnableTandrelForces looks at.
int LockOutMotorCount(int32_t model) {
  switch (model) {
    case kModelGrandis6DOF:
      return 6;
    case kModel2DOF:
      return 2;
    default:
      return 3;  // the three-axis arms, the Ulmar arm among them
  }
}

void ClearCommandState(_TANDREL_DEVICE_DATA& d) {
  for (int i = 0; i < 6; ++i) {
    d.jointTorque[i] = 0.0;
    d.motorCommand[i] = 0.0;
    d.dacValue[i] = 0;
  }
}

}  // namespace

// Only the force ramp restarts: the arm's readings go on as before, so its velocity stays known
// and the velocity check stays armed however often forces go on and off.
void CIOLibAPI::ResetRunState() {
  m_DeviceData.rampActive = 1;
  m_RampUpdates = 0;
}

void CIOLibAPI::RestartVelocityEstimate() {
  m_DeviceData.updateCount = 0;
  m_RateTimer.Init();
}

bool CIOLibAPI::MovingOverVelocityLimit() {
  const _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (!d.velocityCheckEnabled || m_Device == nullptr) return false;
  // A velocity from before a pause in the updates says nothing about the arm now.
  const int64_t sinceUpdate = LibraryCounterNow() - m_RateTimer.stamps[m_RateTimer.index];
  if (sinceUpdate > kWatchdogGapTicks) return false;
  return m_Device->CheckVelocity() != kTandrelOK;
}

// The parallel port and Ethernet send the last command again after a gap and report no fault;
// the device, whose amplifiers the watchdog dropped, would take the old torque in one step. The
// clock counts a suspend of the machine, and only transfers that reached the device refresh the
// time (an update while the servo loop is stopped sends nothing): whatever the gap, the ramp
// starts again from no torque, and stays there until commands reach the device again.
int64_t CIOLibAPI::RestartAfterTransferGap() {
  const int64_t now = LibraryCounterNow();
  const int64_t last = m_LastForceTransfer;
  if (last != 0 && now - last > kWatchdogGapTicks) {
    if (m_GapLoggedAfter != last) {
      WriteToLogFile(
          "No transfer for %.0f ms. Resetting run state.\n",
          static_cast<double>(now - last) * 1000.0 / static_cast<double>(LibraryCounterFrequency()));
      m_GapLoggedAfter = last;
    }
    // Only the words: the transfer that follows carries them. A transfer of its own here would
    // feed the watchdog of a device the application has stopped commanding.
    m_Device->ZeroMotorWords();
    ResetRunState();
  }
  return now;
}

// After a transfer of a forces-on command or update that succeeded, stamped `stamp` (0: none).
[[gnu::hot]] void CIOLibAPI::NoteForceTransfer(int64_t stamp) {
  if (stamp == 0) return;
  CIOConnection* const io = m_Device->connection;  // the transport itself; null for the null device
  if (io != nullptr && !io->LastTransferReachedDevice()) return;
  m_LastForceTransfer = stamp;
}

[[gnu::hot]] int CIOLibAPI::UpdateTandrel() {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  // The rates are figures of the updates that read the device: a failed one has none (0), and
  // the timer measures from one update that read to the next.
  if (m_Device == nullptr) {
    d.instantRate = 0.0;
    return kTandrelNoConnection;
  }

  // Forces went off on another thread while this one may have been sending a force.
  if (!d.forcesEnabled) m_Device->SendOwedOffCommand();
  // Before the read: on the parallel port it carries the command frame to the device.
  const int64_t stamp = d.forcesEnabled ? RestartAfterTransferGap() : 0;
  int result = m_Device->ReadWriteTandrelData(0, 0);
  m_Device->lastReadResult = result;
  if (result != kTandrelOK) {
    d.instantRate = 0.0;
    return result;
  }
  NoteForceTransfer(stamp);
  // Timed from the last read that reached the device, the first read after failed ones comes at
  // an implausible rate and the velocity filter holds its value instead of taking the whole
  // motion since then for one tick's.
  m_RateTimer.Update();
  // The timer's first intervals after a reset say nothing yet about the rate.
  if (d.updateCount < 2) {
    d.updateRate = d.instantRate = d.nominalRate;
  } else {
    d.updateRate = m_RateTimer.GetUpdateRate();
    d.instantRate = m_RateTimer.GetUpdateRateInst();
  }
  result = m_Device->UpdateState();
  if (result == kTandrelOK) result = m_Device->UpdateEndpoint();
  if (result == kTandrelOK) result = m_Device->UpdateJacobian();
  if (result != kTandrelOK) return result;

  const double* position = d.endpointTransform + 12;
  result = m_Device->UpdateCartesianVelocity();
  if (result != kTandrelOK) {
    double moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = (position[i] - d.previousPosition[i]) * d.instantRate;
    WriteToLogFile(
        "Velocity Error: rate = %.3f, vel(x,y,z) = %.3f, %.3f, %.3f, Jvel = %.3f, %.3f, %.3f, "
        "Evel = %.3f, %.3f, %.3f\n",
        d.instantRate, d.cartesianVelocity[0], d.cartesianVelocity[1], d.cartesianVelocity[2],
        d.jointVelocity[0], d.jointVelocity[1], d.jointVelocity[2], moved[0], moved[1], moved[2]);
    DisableTandrelForces();
    return result;
  }
  for (int i = 0; i < 3; ++i) d.previousPosition[i] = position[i];

  ReadTandrelSwitch();
  ReadTandrelPresence();
  ReadTandrelInkwell();
  CountUp(d.updateCount);
  if (d.rampActive) CountUp(m_RampUpdates);  // only a ramp under way reads it
  return kTandrelOK;
}

int CIOLibAPI::ReadTandrelSwitch() {
  if (m_Device == nullptr) return kTandrelOK;
  for (int i = 0; i < 3; ++i) {
    DebounceReading(m_Device->GetStylusSwitch(i), m_DeviceData.switchState[i], m_DeviceData.switchCounter[i]);
  }
  return kTandrelOK;
}

int CIOLibAPI::ReadTandrelPresence() {
  if (m_Device == nullptr) return kTandrelOK;
  DebounceReading(m_Device->GetStylusPresence(), m_DeviceData.presenceState, m_DeviceData.presenceCounter);
  return kTandrelOK;
}

int CIOLibAPI::ReadTandrelInkwell() {
  if (m_Device == nullptr) return kTandrelOK;
  DebounceReading(m_Device->GetInkwellSwitch(), m_DeviceData.inkwellState, m_DeviceData.inkwellCounter);
  return kTandrelOK;
}

[[gnu::hot]] int CIOLibAPI::TandrelStatus() {
  if (m_Device == nullptr) return kTandrelNoConnection;
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  const int status = m_Device->GetDeviceStatus();
  if (status == kTandrelOK) {
    d.statusErrorCount = 0;
  } else if (IsCountedStatus(status) && d.statusErrorCount < INT32_MAX) {
    ++d.statusErrorCount;
  }
  if (status == kTandrelDeviceFault) {
    ResetRunState();
    WriteToLogFile("Device Fault detected. Resetting run state.\n");
  }
  // Single bad frames are tolerated; a fault that lasts reaches the caller.
  return d.statusErrorCount <= kTolerableStatusErrors ? kTandrelOK : status;
}

int CIOLibAPI::EnableTandrelForces(unsigned char wait) {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (d.forcesEnabled) return kTandrelOK;
  if (m_Device == nullptr) return kTandrelNoConnection;
  if (!d.resetDone && d.reduction[0] >= kUnresetReduction) return kTandrelResetFirst;
  // Forces asked for again and again must not drive an arm the check has just found too fast.
  if (MovingOverVelocityLimit()) {
    WriteToLogFile("Forces not enabled: the arm moves faster than the velocity limit\n");
    return kTandrelVelocityExceeded;
  }
  m_Device->ForgetOwedOffCommand();

  ResetRunState();
  int result = m_Device->ZeroMotorOutputs();
  if (result != kTandrelOK) return result;

  DeviceStateFiles& files = m_Device->stateFiles;
  if (d.overTempLatched) {
    // The motors cooled for the time that really passed; the file, which another program on the
    // arm may have written meanwhile, only ever raises the estimate.
    TakeTemperatureFile(d.thermal, files.thermalTime, files.folder, m_DeviceName);
    const bool stillWarm =
        AnyMotorTooWarmToRestart(d.thermal, LockOutMotorCount(d.modelType), d.modelType == kModelCorvo);
    d.overTempLatched = stillWarm ? 1 : 0;
    if (stillWarm) return kTandrelTooWarm;
  }

  result = m_Device->EnableAmplifiers(true);
  if (result != kTandrelOK) return result;

  PollTimeout deadline;
  InitPollTimeout(kEnablePollMs, &deadline, 0);
  d.forcesEnabled = 1;
  bool fault = false;
  do {
    // Every device with forces on must keep receiving frames while this one comes up; this
    // one is polled also when it was never registered.
    bool polledThis = false;
    for (int slot = 0; slot < m_MaxTandrels; ++slot) {
      CIOLibAPI* api = m_TandrelArray[slot];
      if (api != nullptr && api->m_DeviceData.forcesEnabled && api->m_Device != nullptr) {
        api->m_Device->WaitForDeviceReady(false);
        polledThis = polledThis || api->m_Device == m_Device;
      }
    }
    if (!polledThis) m_Device->WaitForDeviceReady(false);
    if (wait == 0) break;
    fault = m_Device->GetDeviceStatus() != kTandrelOK;
  } while (fault && !PollTimedOut(&deadline));

  if (fault) {
    // The amplifiers must not stay on for a device that never became ready.
    d.forcesEnabled = 0;
    m_Device->EnableAmplifiers(false);
    return kTandrelDeviceFault;
  }

  TakeTemperatureFile(d.thermal, files.thermalTime, files.folder, m_DeviceName);
  d.statusErrorCount = 0;
  ClearCommandState(d);
  m_LastForceTransfer = LibraryCounterNow();
  return kTandrelOK;
}

int CIOLibAPI::DisableTandrelForces() {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (!d.forcesEnabled) return kTandrelOK;
  // Off first: a servo tick on another thread that starts now sends no force, and one that was
  // sending already is followed by the off command again at the next update.
  d.forcesEnabled = 0;
  if (m_Device != nullptr) m_Device->OweOffCommand();
  // The model stepped the estimate up to now; from here it cools until forces go on again. A
  // cut-off's latch marked it and wrote the file already, and the model has not stepped since.
  if (m_Device != nullptr && !d.overTempLatched) MarkEstimateCurrent(m_Device->stateFiles.thermalTime);
  ResetRunState();
  int zeroed = kTandrelOK;
  if (m_Device != nullptr) {
    zeroed = m_Device->ZeroMotorOutputs();
    // The amplifiers go off even when the zero frame did not get through.
    const int off = m_Device->EnableAmplifiers(false);
    // Whether or not the servo loop's transfers run, the device gets the off command now.
    const int sent = m_Device->SendOffCommand();
    if (off != kTandrelOK) return off;
    if (zeroed == kTandrelOK) zeroed = sent;
  }
  d.statusErrorCount = 0;
  ClearCommandState(d);
  if (m_Device != nullptr) {
    DeviceStateFiles& files = m_Device->stateFiles;
    SaveTemperatureFile(d.thermal, files.thermalTime, files.folder, m_DeviceName);
  }
  return zeroed;
}

[[gnu::hot]] int CIOLibAPI::SendTandrelForce(const double* force) {
  if (force == nullptr) return kTandrelNoConnection;
  const double full[6] = {force[0], force[1], force[2], 0.0, 0.0, 0.0};
  return SendTandrelForce6DOF(full);
}

[[gnu::hot]] int CIOLibAPI::SendTandrelForce6DOF(const double* force) {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (force == nullptr) return kTandrelNoConnection;
  double f[6];
  for (int i = 0; i < 6; ++i) f[i] = force[i];
  if (!d.forcesEnabled) return kTandrelForcesOff;
  if (m_Device == nullptr) return kTandrelNoConnection;
  const int64_t stamp = RestartAfterTransferGap();
  int result = TandrelStatus();
  if (result != kTandrelOK) return result;

  if (d.modelType != kModelGrandis6DOF) {
    for (int i = 3; i < 6; ++i) f[i] = 0.0;
  }
  if (m_Device->IsRampRestartNeeded()) ResetRunState();
  if (d.rampEnabled && d.rampActive && ApplyForceRamp(f, m_RampUpdates, d.rampRate)) d.rampActive = 0;
  if (d.kickCheckEnabled && !ForceKickTestPasses(d.lastForce, f, d.kickLimit)) {
    if (!d.rampEnabled) return kTandrelForceKick;
    // With the ramp on, a jump restarts it from zero on the next command.
    ResetRunState();
  }
  WriteForcesLogRow(d, f);

  result = m_Device->ForceToJointTorque(f, d.jointTorque);
  if (result == kTandrelOK) result = m_Device->JointToMotorTorque(d.jointTorque, d.motorCommand);
  if (result != kTandrelOK) return result;
  result = m_Device->ComputeMotorDACValues(d.forceCheckEnabled != 0);
  if (result != kTandrelOK) {
    if (result == kTandrelTooWarm) DisableTandrelForces();
    return result;
  }
  result = m_Device->ReadWriteTandrelData(1, 2);
  if (result == kTandrelOK) {
    for (int i = 0; i < 6; ++i) d.lastForce[i] = f[i];
    NoteForceTransfer(stamp);
  }
  return result;
}

int CIOLibAPI::SendTandrelJointTorques(const double* torque) {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (torque == nullptr) return kTandrelNoConnection;
  if (!d.forcesEnabled) return kTandrelForcesOff;
  if (m_Device == nullptr) return kTandrelNoConnection;
  int result = TandrelStatus();
  if (result != kTandrelOK) return result;
  // Joint torques are not ramped; a restart only resets the run state.
  if (m_Device->IsRampRestartNeeded()) ResetRunState();

  for (int i = 0; i < 6; ++i) d.jointTorque[i] = torque[i];
  result = m_Device->JointToMotorTorque(d.jointTorque, d.motorCommand);
  if (result != kTandrelOK) return result;
  // The motor limits hold for raw torques whatever the force check says.
  result = m_Device->ComputeMotorDACValues(true);
  if (result != kTandrelOK) {
    if (result == kTandrelTooWarm) DisableTandrelForces();
    return result;
  }
  result = m_Device->ReadWriteTandrelData(1, 2);
  if (result == kTandrelOK) {
    for (int i = 0; i < 6; ++i) d.jointTorque[i] = torque[i];
  }
  return result;
}

int CIOLibAPI::IsCalibrationSupported() {
  switch (m_DeviceData.modelType) {
    case kModelTabla:
    case kModelCorvo:
    case kModelUlmar:
    case kModel2DOF:
      return 1;
    default:
      return 0;
  }
}

int CIOLibAPI::GetCalibrationStatus(int& bits) {
  if (m_Device == nullptr) {
    bits = 0;
    return kTandrelNoConnection;
  }
  return m_Device->GetCalibrationStatus(bits);
}

int CIOLibAPI::UpdateCalibration() {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (m_Device == nullptr) return kTandrelNoConnection;
  // Offsets from a device that no longer answers would be taken from the last frame it sent,
  // not from the arm's pose now.
  if (m_Device->lastReadResult != kTandrelOK) return m_Device->lastReadResult;
  if (m_Connection != nullptr && m_Connection->GetIOConnection() != nullptr &&
      m_Connection->GetIOConnection()->HasCommunicationFailed()) {
    return MapConnectionError(m_Connection, kConnectionCannotCommunicate);
  }
  ResetRunState();
  RestartVelocityEstimate();
  ClearMotionState(d);

  d.pinchValue = 0.0;
  d.pinchMax = 1;
  d.pinchMin = 0;
  d.pinchCalibrated = ReadPinchParameters(m_DeviceName) ? 1 : 0;

  int result = m_Device->UpdateCalibration();
  if (result != kTandrelOK) return result;
  result = m_Device->ZeroMotorOutputs();
  if (result != kTandrelOK) return result;
  UpdateTandrel();
  return kTandrelOK;
}

int CIOLibAPI::SetServoLoopRate(uint32_t rate) {
  if (m_DeviceData.modelType == kModelNull) return kTandrelOK;
  if (rate < kLowestServoRate) return kTandrelServoRateOutOfRange;
  if (m_Connection == nullptr) return kTandrelNoConnection;
  const int result = MapConnectionError(m_Connection, m_Connection->SetServoLoopRate(rate));
  if (result != kTandrelOK) {
    WriteToLogFile("Failed to set Tandrel update rate\n");
    return result;
  }
  SetTandrelVelocityFilter(rate);
  return kTandrelOK;
}
