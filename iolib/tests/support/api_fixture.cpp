// The device API object on a scripted connection of the update and force tests.
#include "support/api_fixture.h"

#include <cstring>

#include "common/library_statics.h"
#include "devices/thermal_file.h"
#include "devices/thermal_model.h"

ApiTestConnection::ApiTestConnection(ConnectionDescriptor* descriptorArg, FakeLibraryClock* clock)
    : FakeConnection(descriptorArg), clock_(clock) {}

// The clock moves before a status is chosen, so a polling loop gets nearer its deadline even when
// each answer is a fault. A nonzero statusOverride wins over the fault window. With faultUntilUs
// 1000, statusCheckUs 10 and the clock at 985, the first check (995) reports the watchdog fault
// and the second (1005) reaches the base class.
int ApiTestConnection::CheckStatus() {
  ++statusChecks;
  clock_->microseconds += statusCheckUs;
  if (statusOverride != 0) return statusOverride;
  if (clock_->microseconds < faultUntilUs) return kConnectionWatchdog;
  return FakeConnection::CheckStatus();
}

// The request is recorded even when it is refused, but servoRate changes only on kConnectionOK, so
// GetServoLoopRate then still reports the old rate.
int ApiTestConnection::SetServoLoopRate(uint32_t rateHz) {
  requestedRate = rateHz;
  if (servoRateStatus == kConnectionOK) servoRate = static_cast<int>(rateHz);
  return servoRateStatus;
}

bool ApiTestConnection::ReadWriteTandrelData(int type, int mode) {
  clock_->microseconds += transferUs;
  return FakeConnection::ReadWriteTandrelData(type, mode);
}

// False before the first write; a write that failWrites makes fail adds no frame and so does not
// count here.
bool ApiTestConnection::LastFrameAmplifiersOn() const {
  return !frames.empty() && (frames.back().control & kControlAmplifiers) != 0;
}

ApiRig::ApiRig(FakeLibraryClock& clock, const ApiRigOptions& options) : clock_(clock), api_() {
  std::strncpy(api_.m_DeviceName, options.name, sizeof api_.m_DeviceName - 1);
  _TANDREL_DEVICE_DATA& d = api_.m_DeviceData;
  d.modelType = options.model;
  d.descriptor.cardType = options.cardType;
  d.linkLength[0] = d.linkLength[1] = 100.0;
  static constexpr double kReduction[3] = {2.0, 3.0, 4.0};
  for (int i = 0; i < 6; ++i) {
    d.reduction[i] = i < 3 ? kReduction[i] : 1.0;
    d.radiansPerCount[i] = 0.001;
    d.dacPerUnit[i] = 10.0;
    d.maxMotorCommand[i] = 3000.0;
    d.motorCode[i] = i < 3 ? 20 : 0;
  }
  MotorThermalTable(d.thermal, d.motorCode);
  // Comes before the coefficient assignments below, so that nothing this call sets can replace
  // them.
  api_.SetTandrelVelocityFilter(1000);
  // No filtering: a velocity is the last interval's.
  d.velocityFilter.b0 = 1.0;
  d.velocityFilter.b1 = 0.0;
  d.velocityFilter.a1 = 0.0;

  device_ = new ApiTestDevice(&d, api_.m_DeviceName);
  api_.m_Device = device_;
  fake_ = new ApiTestConnection(&d.descriptor, &clock_);
  device_->AttachConnection(fake_);
  StoreImage(fake_->image, FakeConnection::Image({0, 0, 0}));
  api_.m_Connection = fake_;
  CIOLibAPI::AddTandrel(&api_);
  api_.m_RateTimer.Init();
}

ApiRig::~ApiRig() = default;

// Both clocks move before the update, the counter by the same interval in its own units.
// Multiplying first keeps fractions of a count per microsecond: at 2,500,000 Hz, 1000 us gives
// 2500 counts, where dividing first would give 2000.
int ApiRig::Update(int64_t intervalUs) {
  clock_.AdvanceCounter(intervalUs * LibraryCounterFrequency() / 1'000'000);
  clock_.microseconds += intervalUs;
  return api_.UpdateTandrel();
}

// Any nonzero result ends the run, a positive one too; a count of 0 updates nothing and returns 0.
int ApiRig::UpdateTimes(int count, int64_t intervalUs) {
  for (int i = 0; i < count; ++i) {
    const int result = Update(intervalUs);
    if (result != 0) return result;
  }
  return 0;
}

ApiRigTest::ApiRigTest(const ApiRigOptions& options)
    : clock_(),
      rig_(clock_, options),
      api_(rig_.api()),
      data_(rig_.data()),
      fake_(rig_.fake()),
      device_(rig_.device()) {
  OpenLogFile(api_.m_DeviceName);
}

// The log stays closed after this call, as nothing here opens it again.
std::string ApiRigTest::Log() const {
  CloseLogFile();
  return ReadText(LogPath(api_.m_DeviceName));
}

std::filesystem::path ApiRigTest::TemperatureFile() const { return TemperatureFilePath(api_.m_DeviceName); }
