// The arms with a calibration object (Tabla, Ulmar, Corvo): what a transfer does with the
// calibration and the status light, offsets subtracted once per image, the test application's
// reset request, failed reads, amplifier switching, the waits for a ready device with their
// amplifier restarts and fault log, the ramp-restart inputs and the stylus buttons.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/calibration.h"
#include "devices/corvo_device.h"
#include "devices/tabla_device.h"
#include "devices/thermal_model.h"
#include "devices/ulmar_device.h"
#include "support/fake_connection.h"
#include "support/fake_library_clock.h"
#include "support/log_sandbox.h"

namespace {

constexpr char kDevice[] = "Arm";
// A transfer that fails to communicate returns a code that depends on the card type: -31 on IEEE
// 1394, -28 on the network and parallel-port cards tested here.
constexpr int kCantCommunicate1394 = -31;
constexpr int kCantCommunicateOther = -28;

// A fake connection that counts the amplifier switching and the offset subtractions the
// device asks for.
class AmplifierCountingConnection : public FakeConnection {
 public:
  using FakeConnection::FakeConnection;
  // Counts the request and then passes it on, so the fake's own amplifier state still follows and
  // tests can check both.
  int EnableAmplifiers(bool on) override {
    (on ? switchedOn : switchedOff) += 1;
    return FakeConnection::EnableAmplifiers(on);
  }
  void SubtractOffsets(const int32_t offsets[6]) override {
    ++subtractions;
    FakeConnection::SubtractOffsets(offsets);
  }
  int switchedOn = 0;
  int switchedOff = 0;
  int subtractions = 0;
};

// A library clock that also moves a little at every look, so that loops without pauses reach
// their deadlines.
class TickingClock : public FakeLibraryClock {
 public:
  // Every look is 1 ms later than the one before. A loop that only compares the time with a
  // deadline therefore ends, even if it never sleeps.
  int64_t MicrosecondsNow() override { return microseconds += 1000; }
};

// Fixture for one arm model: a device record, a log under the device's name and a device with a
// counting fake connection attached. Tests push input images into the fake, run a transfer on the
// device and then look at the calibration, the image or the fake's counters.
template <class Device>
class CalibratedArm : public LogSandbox {
 protected:
  // The record starts zeroed, and the scale factors are then set to plain values. The card type
  // matters to the tests because it selects error codes and polling pauses.
  explicit CalibratedArm(int32_t model, int32_t card = kCard1394) : data_{} {
    data_.modelType = model;
    data_.descriptor.cardType = card;
    data_.hasGimbal = 1;
    data_.gimbalFilterSize = 1;
    data_.ratioElbowCoupling = 1;
    for (int i = 0; i < 6; ++i) {
      data_.reduction[i] = 1.0;
      data_.radiansPerCount[i] = 0.001;
    }
    // Opened before the device is built, so that whatever the device logs from its construction on
    // lands in this file.
    OpenLogFile(kDevice);
    device_ = std::make_unique<Device>(&data_, kDevice);
    fake_ = new AmplifierCountingConnection(&data_.descriptor);
    // The device owns the connection from here on. fake_ is only a way to look at it and must not
    // be used once the device has destroyed its connection.
    EXPECT_EQ(device_->AttachConnection(fake_), 0);
  }
  // Ends the device while the record it points to and the sandbox underneath are still there.
  ~CalibratedArm() override { device_.reset(); }

  CTandrelCalibration& calibration() { return *device_->GetCalibration(); }

  // Words of the arm axes 0..2 and the gimbals as GetEncoders of the connection reports them.
  std::array<int16_t, 6> ImageWords() {
    std::array<int16_t, 6> words{};
    fake_->GetEncoders(words.data());
    fake_->GetGimbalValues(words.data() + 3);
    return words;
  }

  // Offsets in use, with the calibration's status showing no axis waiting for one.
  void Calibrated(const int32_t offsets[6]) {
    CTandrelCalibration& c = calibration();
    for (int i = 0; i < 6; ++i) {
      c.currentOffset[i] = offsets[i];
      // Any value other than INT_MAX would do: a reset of the calibration puts INT_MAX here, so a
      // test can tell a reset axis from one that was left alone.
      c.velocity[i] = 100;
      c.offsetIncorrect[i] = 0;
    }
  }

  std::string Log() const {
    // Closing first writes the counts still open and the stop line, so the text read is complete.
    // Later messages of the same test are not recorded.
    CloseLogFile();
    return ReadText(LogPath(kDevice));
  }

  // Declared before device_, which keeps a pointer to it, so that it is destroyed after the
  // device.
  _TANDREL_DEVICE_DATA data_;
  std::unique_ptr<Device> device_;
  AmplifierCountingConnection* fake_ = nullptr;  // owned by the device
};

// ------------------------------------------------------------------------------------ Tabla

class TablaArm : public CalibratedArm<CTandrelTablaDevice> {
 protected:
  TablaArm() : CalibratedArm(kModelTabla) {}
  // The cast to a reference throws if the Tabla is ever given another kind of calibration, so a
  // test fails instead of reading a wrong object.
  CTandrelAutoCalibration& automatic() { return dynamic_cast<CTandrelAutoCalibration&>(calibration()); }
};

TEST_F(TablaArm, ReadsShowOnTheLightWhetherTheArmNeedsCalibrating) {
  fake_->PushImage(FakeConnection::Image({10, 20, 30}));
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  // The light has three patterns here: 2 while an axis waits for an offset, 1 when calibrated with
  // the amplifiers off, 0 when calibrated with them on.
  EXPECT_EQ(fake_->lightPattern, 2) << "no calibration file: every axis waits for an offset";
  EXPECT_EQ(automatic().stepCount, 3) << "the automatic step ran once per axis";

  const int32_t offsets[6] = {};
  // Offsets of zero are enough: the light follows the per-axis status that Calibrated sets, not
  // the size of the offsets.
  Calibrated(offsets);
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(fake_->lightPattern, 1) << "calibrated, amplifiers off";
  // The bit is set in the output frame directly. Going through EnableAmplifiers would also clear
  // the step count that is compared below.
  StoreRelaxed(fake_->frame.control, static_cast<uint8_t>(fake_->frame.control | kControlAmplifiers));
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(fake_->lightPattern, 0) << "calibrated, amplifiers on";

  // Status polls (type 1) and writes run no calibration step and leave the light alone.
  fake_->lightPattern = -1;
  const int32_t steps = automatic().stepCount;
  // With a first argument of 1, a second of 0 is a status poll and 2 a write. The pattern of -1
  // set above would be overwritten if either touched the light.
  ASSERT_EQ(device_->ReadWriteTandrelData(1, 0), 0);
  ASSERT_EQ(device_->ReadWriteTandrelData(1, 2), 0);
  EXPECT_EQ(fake_->lightPattern, -1);
  EXPECT_EQ(automatic().stepCount, steps);
}

TEST_F(TablaArm, OffsetsAreSubtractedOncePerImage) {
  const int32_t offsets[6] = {10, 20, 30, 40, 50, 60};
  Calibrated(offsets);
  // Each word less its offset: 1000 - 10 = 990 for the first, 600 - 60 = 540 for the last.
  const std::array<int16_t, 6> corrected = {990, 1980, 2970, 3960, 4950, 540};
  fake_->PushImage(FakeConnection::Image({1000, 2000, 3000}, {4000, 5000, 600}));
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(ImageWords(), corrected);

  EXPECT_EQ(fake_->subtractions, 1);

  // Transfers that bring no new image: a write, a read that kept the old data, a status poll.
  ASSERT_EQ(device_->ReadWriteTandrelData(1, 2), 0);
  EXPECT_EQ(ImageWords(), corrected) << "after a write";
  EXPECT_EQ(fake_->subtractions, 1) << "a write that brought nothing new leaves the image alone";
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(ImageWords(), corrected) << "after a read of the same image";
  // The step must see 1000 and not the corrected 990. Otherwise it would work out offsets from
  // words that already have an offset taken off.
  EXPECT_EQ(automatic().previousReading[0], 1000) << "the calibration step saw the device's words";
  ASSERT_EQ(device_->ReadWriteTandrelData(1, 0), 0);
  EXPECT_EQ(ImageWords(), corrected) << "after a status poll";

  // New offsets apply to the device's words, not on top of the old correction.
  calibration().currentOffset[0] = 100;
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  // 1000 - 100 = 900. Subtracting from the corrected word would give 890.
  EXPECT_EQ(ImageWords()[0], 900);

  // A transfer that did refresh the image (a write on a transport that exchanges both ways).
  StoreImage(fake_->image, FakeConnection::Image({1500, 2000, 3000}, {4000, 5000, 600}));
  // The write finds words that differ from the last image, so they are corrected as after a read:
  // 1500 - 100 = 1400.
  ASSERT_EQ(device_->ReadWriteTandrelData(1, 2), 0);
  EXPECT_EQ(ImageWords()[0], 1400);
  fake_->PushImage(FakeConnection::Image({-32768, 2000, 3000}, {4000, 5000, 600}));
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  // -32768 - 100 is -32868, which wraps to 32668 in 16 bits.
  EXPECT_EQ(ImageWords()[0], static_cast<int16_t>(-32768 - 100)) << "16-bit words wrap";
}

TEST_F(TablaArm, TheResetRequestAndFailedReadsForgetTheCandidates) {
  struct Case {
    const char* name;
    int32_t card;
    bool request;
    int failReads;
    int result;
  };
  // A reset request and a failed read take the same path: the transfer reports lost communication
  // and the calibration drops its candidates. The cases cross both causes with the card types.
  const Case cases[] = {
      {"request on IEEE 1394", kCard1394, true, 0, kCantCommunicate1394},
      {"failed read on IEEE 1394", kCard1394, false, 1, kCantCommunicate1394},
      {"failed read on a network device", kCardLAN, false, 1, kCantCommunicateOther},
      {"request on a parallel port", kCardEPP, true, 0, kCantCommunicateOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's device is used for all cases; changing the record is enough, as the results
    // show that the card type is looked up at the transfer.
    data_.descriptor.cardType = c.card;
    const int32_t offsets[6] = {7, 8, 9, 0, 0, 0};
    Calibrated(offsets);
    CTandrelCalibration& cal = calibration();
    for (int i = 0; i < 3; ++i) {
      cal.offsetFound[i] = 1;
      // The candidates 300 to 302 differ from the offsets in use, 7 to 9, so dropping the one and
      // keeping the other can be told apart.
      cal.newOffset[i] = 300 + i;
    }
    automatic().evaluationCount = 12;
    fake_->PushImage(FakeConnection::Image({1000, 2000, 3000}));
    fake_->request = c.request ? 1 : 0;
    fake_->failReads = c.failReads;

    EXPECT_EQ(device_->ReadWriteTandrelData(0, 0), c.result);
    EXPECT_EQ(fake_->request, 0) << "the request is answered once";
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(cal.offsetFound[i], 0) << i;
      EXPECT_EQ(cal.newOffset[i], 0) << i;
      // The candidates go to zero but the velocity goes to INT_MAX, so code that compares
      // velocities must expect that value after a reset.
      EXPECT_EQ(cal.velocity[i], INT_MAX) << i;
      EXPECT_EQ(cal.currentOffset[i], offsets[i]) << "the offsets in use stay " << i;
    }
    EXPECT_EQ(cal.stateReset, 1);
    EXPECT_EQ(automatic().evaluationCount, 0) << "the flag tables start afresh";
    if (c.request) {
      EXPECT_EQ(ImageWords()[0], 1000) << "an unanswered image is not corrected";
    }

    fake_->communicationFailed = false;
    fake_->PushImage(FakeConnection::Image({1000, 2000, 3000}));
    EXPECT_EQ(device_->ReadWriteTandrelData(0, 0), 0) << "the next read succeeds";
    // 1000 - 7 = 993: the offsets that were kept correct the first good image straight away.
    EXPECT_EQ(ImageWords()[0], 993);
  }
}

TEST_F(TablaArm, WithoutAConnectionTransfersFail) {
  // This also ends the fake, so fake_ dangles from here on and the test talks to the device alone.
  device_->DestroyConnection();
  EXPECT_EQ(device_->ReadWriteTandrelData(0, 0), -10);
  EXPECT_EQ(device_->ReadWriteTandrelData(1, 2), -10);
  EXPECT_EQ(device_->EnableAmplifiers(true), -10);
}

TEST_F(TablaArm, SwitchingTheAmplifiersOnClearsTheFlagTables) {
  automatic().evaluationCount = 40;
  automatic().stepCount = 120;
  EXPECT_EQ(device_->EnableAmplifiers(false), 0);
  // Switching off leaves the tables as they are; only the switch to on below starts them afresh.
  EXPECT_EQ(automatic().evaluationCount, 40);
  EXPECT_EQ(device_->EnableAmplifiers(true), 0);
  EXPECT_EQ(automatic().evaluationCount, 0);
  EXPECT_EQ(automatic().stepCount, 0);
  EXPECT_EQ(fake_->switchedOn, 1);
  EXPECT_TRUE(fake_->AreAmplifiersEnabled());
}

TEST_F(TablaArm, EncoderResetIsLeftToCalibration) {
  // Success is returned although nothing is sent to the device: on this arm the zero position
  // comes from the calibration's offsets.
  EXPECT_EQ(device_->ResetEncoders(), 0);
  EXPECT_EQ(fake_->writes, 0) << "no encoder-reset pulse";
  EXPECT_EQ(fake_->frame.control & kControlEncoderReset, 0);
}

TEST_F(TablaArm, AngleCorrectionsGoToTheCalibration) {
  const double degrees[3] = {1.0, -2.0, 0.5};
  EXPECT_EQ(device_->SetAngleOffsets(degrees), 0);
  EXPECT_EQ(calibration().userCorrectionsSet, 1);
  // The corrections are also written to a file in the configuration folder, named after the
  // device.
  EXPECT_TRUE(std::filesystem::exists(configDir() / "TANDReL Calibration (Arm)"));
}

// Status words of the input image for each connection status.
InputImage ImageWithStatus(int status) {
  // The faults are signalled in different ways: over-current sets a status bit, the watchdog
  // clears its "good" bit, and a velocity error is a bit in a separate word. Other values give an
  // image without a fault.
  switch (status) {
    case kConnectionOverCurrent:
      return FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus | kStatusOverCurrent);
    case kConnectionVelocityError:
      return FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus, 0x10);
    case kConnectionWatchdog:
      return FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus & ~kStatusWatchdogGood);
    default:
      return FakeConnection::Image({0, 0, 0});
  }
}

TEST_F(TablaArm, WaitingRestartsTheAmplifiersOnVelocityAndOverCurrentFaults) {
  struct Case {
    const char* name;
    int fault;
    int restarts;
  };
  // The two faults that call for a restart switch the amplifiers off and on once each. A watchdog
  // fault is just waited out.
  const Case cases[] = {{"velocity", kConnectionVelocityError, 1},
                        {"over-current", kConnectionOverCurrent, 1},
                        {"watchdog", kConnectionWatchdog, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickingClock clock;
    // The cases share one device and fake, so the counters start again and the reads below are
    // taken as a difference. The clock is new for each case.
    fake_->switchedOn = fake_->switchedOff = 0;
    // One image is used up per read: the first poll sees the fault, the second sees the good
    // status and ends the wait.
    fake_->PushImage(ImageWithStatus(c.fault));
    fake_->PushImage(ImageWithStatus(kConnectionOK));
    const int reads = fake_->reads;
    EXPECT_EQ(device_->WaitForDeviceReady(true), 0);
    EXPECT_EQ(fake_->reads - reads, 2) << "one read per poll, until the fault is gone";
    EXPECT_EQ(fake_->switchedOff, c.restarts);
    EXPECT_EQ(fake_->switchedOn, c.restarts);
    EXPECT_EQ(clock.sleptMs, 1u) << "1 ms between polls on IEEE 1394";
  }
}

TEST_F(TablaArm, WaitingEndsWithTheFaultWhenItStays) {
  TickingClock clock;
  fake_->PushImage(ImageWithStatus(kConnectionWatchdog));
  // Without polling the current fault is reported after a single read, with no waiting.
  EXPECT_EQ(device_->WaitForDeviceReady(false), 1) << "one poll only";
  EXPECT_EQ(fake_->reads, 1);
  // No other image was pushed, so each further read brings the same fault until about three
  // seconds have passed on the library clock.
  EXPECT_EQ(device_->WaitForDeviceReady(true), 1);
  EXPECT_GE(clock.microseconds, 3'000'000) << "until the deadline";
  EXPECT_GT(fake_->reads, 2);
}

class TablaOnParallelPort : public CalibratedArm<CTandrelTablaDevice> {
 protected:
  TablaOnParallelPort() : CalibratedArm(kModelTabla, kCardEPP) {}
};

TEST_F(TablaOnParallelPort, PollsWithoutPauses) {
  // Without pauses nothing but the looks themselves moves the time, so a clock that stood still
  // would keep this loop running for ever.
  TickingClock clock;
  fake_->PushImage(ImageWithStatus(kConnectionWatchdog));
  EXPECT_EQ(device_->WaitForDeviceReady(true), 1);
  EXPECT_EQ(clock.sleptMs, 0u);
}

// ------------------------------------------------------------------------------------ Ulmar

FakeConnection* madeConnection = nullptr;
// The maker is handed over as a plain function pointer and can capture nothing, so it leaves the
// connection it made in a global for the test to inspect.
CIOConnection* MakeRecordedConnection(ConnectionDescriptor* descriptor) {
  return madeConnection = new FakeConnection(descriptor);
}

class UlmarArm : public CalibratedArm<CTandrelUlmarDevice> {
 protected:
  UlmarArm() : CalibratedArm(kModelUlmar) {}
};

TEST_F(UlmarArm, AnswersTheResetRequestAsTheTabla) {
  // A candidate is planted first, so that the check below can see it dropped along with the
  // answered request.
  calibration().offsetFound[0] = 1;
  fake_->request = 1;
  EXPECT_EQ(device_->ReadWriteTandrelData(0, 0), kCantCommunicate1394);
  EXPECT_EQ(fake_->request, 0);
  EXPECT_EQ(calibration().offsetFound[0], 0);
}

TEST_F(UlmarArm, RampRestartsWhileDigitalInputThreeReadsZero) {
  // The third gimbal word carries the input. 0x1000 has just bit 12 set, while 0x0FFF has all
  // twelve bits below it set, so the pair shows that bit 12 alone decides.
  fake_->PushImage(FakeConnection::Image({0, 0, 0}, {0, 0, 0x1000}));
  ASSERT_EQ(device_->ReadWriteTandrelData(1, 0), 0);
  EXPECT_FALSE(device_->IsRampRestartNeeded());
  fake_->PushImage(FakeConnection::Image({0, 0, 0}, {0, 0, 0x0FFF}));
  ASSERT_EQ(device_->ReadWriteTandrelData(1, 0), 0);
  EXPECT_TRUE(device_->IsRampRestartNeeded());
  device_->DestroyConnection();
  // With no connection there is no image to read, and the answer is that no restart is needed.
  EXPECT_FALSE(device_->IsRampRestartNeeded());
}

TEST_F(UlmarArm, CreatesItsConnectionMarkedAsUlmar) {
  // All makers start as null and only the IEEE 1394 one is filled in, which sets up both the
  // success and the refusal below.
  TransportMakers makers{};
  makers.ieee1394 = &MakeRecordedConnection;
  _TANDREL_DEVICE_DATA data{};
  data.modelType = kModelUlmar;
  data.descriptor.cardType = kCard1394;
  CTandrelUlmarDevice arm(&data, kDevice, makers);
  ASSERT_EQ(arm.CreateConnection(), 0);
  ASSERT_EQ(arm.connection, madeConnection);
  // The device marks the new connection as an Ulmar's, passes on the model and allocates its
  // buffers once.
  EXPECT_EQ(madeConnection->ulmar, 1);
  EXPECT_EQ(madeConnection->model, kModelUlmar);
  EXPECT_EQ(madeConnection->allocations, 1);

  data.descriptor.cardType = kCardEPP;  // no parallel-port maker given
  // The card type is read from the record at each call. A type whose maker is null gives -8.
  EXPECT_EQ(arm.CreateConnection(), -8);
}

// ------------------------------------------------------------------------------------ Corvo

class CorvoArm : public CalibratedArm<CTandrelCorvoDevice> {
 protected:
  // The fault counter is static and so shared by all Corvo devices in the process. Without the
  // reset, the numbers expected in the log would depend on which tests ran before.
  CorvoArm() : CalibratedArm(kModelCorvo) { CTandrelCorvoDevice::ResetFaultCounter(); }
};

TEST_F(CorvoArm, AFailedReadKeepsTheCalibration) {
  const int32_t offsets[6] = {5, 6, 7, 0, 0, 0};
  Calibrated(offsets);
  calibration().offsetFound[1] = 1;
  fake_->failReads = 1;
  // The same error code as on the Tabla, but here the candidate and the velocity survive the
  // failed read.
  EXPECT_EQ(device_->ReadWriteTandrelData(0, 0), kCantCommunicate1394);
  EXPECT_EQ(calibration().offsetFound[1], 1);
  EXPECT_EQ(calibration().velocity[1], 100);
  // The flag was already 1 before the read, so it says nothing about a reset.
  EXPECT_EQ(calibration().stateReset, 1) << "as constructed without a file";

  // The test application's reset request is the Tabla's alone.
  fake_->communicationFailed = false;
  fake_->request = 1;
  // Out of the inkwell (its input active), so that this first good read takes no offsets.
  fake_->PushImage(
      FakeConnection::Image({100, 200, 300}, {}, FakeConnection::kDefaultStatus & ~kStatusInput0));
  EXPECT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  // The request is still pending after a good read: the Corvo neither answers nor clears it.
  EXPECT_EQ(fake_->request, 1);
  // 100 - 5 = 95, the offset kept through the failed read.
  EXPECT_EQ(ImageWords()[0], 95);
}

TEST_F(CorvoArm, InkwellCalibratesAtTheFirstSeatedReadUnlikeTheUlmar) {
  // The Corvo's inkwell switch is digital input 0: the default image has the stylus seated.
  fake_->PushImage(FakeConnection::Image({1000, -500, 200}, {2100, 2600, 77}));
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(calibration().currentOffset[0], 1000);
  // Arm axes are brought to 0 but gimbals to 2048, so the offset is the distance from there: 2100
  // - 2048 = 52, and the corrected word is 2100 - 52 = 2048.
  EXPECT_EQ(calibration().currentOffset[3], 2100 - 2048);
  EXPECT_EQ(ImageWords()[0], 0) << "the same read is already corrected";
  EXPECT_EQ(ImageWords()[3], 2048);

  // A copy of the record with the other model, declared before the Ulmar that points to it so that
  // it outlives that device.
  _TANDREL_DEVICE_DATA ulmarData = data_;
  ulmarData.modelType = kModelUlmar;
  CTandrelUlmarDevice ulmar(&ulmarData, "Ulmar");
  // Given to the Ulmar by AttachConnection, as in the fixture, so the test does not delete it.
  auto* fake = new FakeConnection(&ulmarData.descriptor);
  fake->inkwellInput = 0;
  ASSERT_EQ(ulmar.AttachConnection(fake), 0);
  fake->PushImage(FakeConnection::Image({1000, -500, 200}, {2100, 2600, 77}));
  ASSERT_EQ(ulmar.ReadWriteTandrelData(0, 0), 0);
  // The same image gives the Ulmar no offset: a stylus found seated at the first read is not
  // enough, it has to be seen going in.
  EXPECT_EQ(ulmar.GetCalibration()->offsetFound[0], 0) << "the Ulmar waits for the stylus to be put in";
}

TEST_F(CorvoArm, AnImageTheDeviceHasNotFilledGivesNoOffsets) {
  auto& inkwell = dynamic_cast<CTandrelInkwellCalibration&>(calibration());
  // Marks the image as not yet filled by the device. Taken at face value, its zeros would look
  // like a seated stylus and give offsets of 0 for the arm and -2048 for the gimbals.
  fake_->deviceData = false;
  fake_->PushImage(FakeConnection::Image({0, 0, 0}));  // zeros: seated, every word 0
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(inkwell.tickCount, 0) << "no calibration tick";
  EXPECT_EQ(fake_->lightPattern, 2) << "the light still says the arm needs calibrating";
  // Nor does the inkwell override's forced update take words from it.
  data_.inkwellOverride = 1;
  // The refused update must not use up the override either, or it would be missing once real data
  // arrives.
  EXPECT_EQ(device_->UpdateCalibration(), 1);
  EXPECT_FALSE(CTandrelCalibration::InkwellOverrideUsed());
  data_.inkwellOverride = 0;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(calibration().offsetFound[i], 0) << i;

  // The first image of the device's is the calibration's first tick.
  fake_->deviceData = true;
  fake_->PushImage(FakeConnection::Image({1000, -500, 200}, {2100, 2600, 77}));
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  // The earlier read left no tick behind, so the count starts at 1 with the first real image, and
  // that image already gives the offsets.
  EXPECT_EQ(inkwell.tickCount, 1);
  EXPECT_EQ(calibration().currentOffset[0], 1000);
  EXPECT_EQ(calibration().currentOffset[3], 2100 - 2048);
}

TEST_F(CorvoArm, SwitchingTheAmplifiersOnRestartsTheInkwellDebounce) {
  auto& inkwell = dynamic_cast<CTandrelInkwellCalibration&>(calibration());
  fake_->PushImage(FakeConnection::Image({0, 0, 0}));
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  // Two reads give two ticks, so the zero after switching on is a real restart and not a count
  // that never moved.
  EXPECT_EQ(inkwell.tickCount, 2);
  EXPECT_EQ(device_->EnableAmplifiers(true), 0);
  EXPECT_EQ(inkwell.tickCount, 0);
}

TEST_F(CorvoArm, WaitingLogsAndCountsTheFaults) {
  TickingClock clock;
  // One image for each poll, so the wait passes through all three faults in this order before the
  // good status ends it.
  fake_->PushImage(ImageWithStatus(kConnectionVelocityError));
  fake_->PushImage(ImageWithStatus(kConnectionOverCurrent));
  fake_->PushImage(ImageWithStatus(kConnectionWatchdog));
  fake_->PushImage(ImageWithStatus(kConnectionOK));
  EXPECT_EQ(device_->WaitForDeviceReady(true), 0);
  EXPECT_EQ(fake_->switchedOff, 2) << "restarted on overspeed and over-current, not on the watchdog";
  EXPECT_EQ(fake_->switchedOn, 2);
  EXPECT_EQ(clock.sleptMs, 3u) << "1 ms between the four polls";
  // The counter starts at 1 and goes up after each logged fault, which gives the numbers 1, 2 and
  // 3 in the log. The good fourth poll puts it back to 1.
  EXPECT_EQ(CTandrelCorvoDevice::FaultCounter(), 1) << "a good status starts the count again";
  // Log() closes the file, so it is called after the wait has written everything.
  const std::string log = Log();
  const size_t overspeed = log.find("!@#  Overspeed error (1)\n");
  const size_t overcurrent = log.find("!@#  Overcurrent error (2)\n");
  const size_t watchdog = log.find("!@#  Watchdog error (3)\n");
  ASSERT_NE(overspeed, std::string::npos) << log;
  ASSERT_NE(overcurrent, std::string::npos) << log;
  ASSERT_NE(watchdog, std::string::npos) << log;
  // The positions are compared as well, because the numbers alone would not show that the lines
  // were written in the order of the polls.
  EXPECT_LT(overspeed, overcurrent);
  EXPECT_LT(overcurrent, watchdog);
}

TEST_F(CorvoArm, WaitingEndsWithTheFaultWhenPollingIsOff) {
  TickingClock clock;
  fake_->PushImage(ImageWithStatus(kConnectionWatchdog));
  EXPECT_EQ(device_->WaitForDeviceReady(false), 1);
  EXPECT_EQ(fake_->reads, 1);
  // One fault raised the count from 1 to 2, and with no good status after it the count stays there
  // for the next wait.
  EXPECT_EQ(CTandrelCorvoDevice::FaultCounter(), 2);
}

TEST_F(CorvoArm, RampRestartFollowsInputZeroExceptOnTheNetwork) {
  struct Case {
    int32_t card;
    bool inputActive;
    bool restart;
  };
  // On the network the answer is no for either state of the input. On the other cards a restart is
  // needed while the input is inactive.
  const Case cases[] = {{kCard1394, true, false},
                        {kCard1394, false, true},
                        {kCardEPP, false, true},
                        {kCardLAN, false, false},
                        {kCardLAN, true, false}};
  for (const Case& c : cases) {
    data_.descriptor.cardType = c.card;
    uint8_t status = FakeConnection::kDefaultStatus;
    // The input is active when its bit is 0, so activating it means clearing the bit.
    if (c.inputActive) status &= ~kStatusInput0;
    // Stored straight into the image without a transfer: the question is answered from the words
    // last received and starts no read.
    StoreImage(fake_->image, FakeConnection::Image({0, 0, 0}, {}, status));
    EXPECT_EQ(device_->IsRampRestartNeeded(), c.restart) << "card " << c.card << " input " << c.inputActive;
  }
}

TEST_F(CorvoArm, StylusHasTwoButtons) {
  data_.threeButton = 1;  // the Corvo reads its buttons as switches whatever the record says
  struct Case {
    uint8_t clearedBits;
    int button0, button1;
  };
  // A pressed button reads as a cleared bit. Clearing the presence bit presses button 1, so the
  // two bits act as independent switches.
  const Case cases[] = {
      {0, 0, 0}, {kStatusButton, 1, 0}, {kStatusPresence, 0, 1}, {kStatusButton | kStatusPresence, 1, 1}};
  for (const Case& c : cases) {
    StoreImage(fake_->image,
               FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus & ~c.clearedBits));
    EXPECT_EQ(device_->GetStylusSwitch(0), c.button0) << int(c.clearedBits);
    EXPECT_EQ(device_->GetStylusSwitch(1), c.button1) << int(c.clearedBits);
    // Numbers outside the two buttons, above or below, read as not pressed.
    EXPECT_EQ(device_->GetStylusSwitch(2), 0);
    EXPECT_EQ(device_->GetStylusSwitch(-1), 0);
  }
}

TEST_F(CorvoArm, ThermalStepIsTheCurrentLimitedOne) {
  InitializeThermalState(data_.thermal);
  // The array is a temporary, but it lives until the end of the full expression, so the pointer
  // stays valid for the whole call.
  ASSERT_TRUE(MotorThermalTable(data_.thermal, std::array<int32_t, 6>{20, 20, 20, 0, 0, 0}.data()));
  data_.updateRate = 1000.0;
  data_.dacValue[0] = 20000;
  data_.dacValue[1] = -15000;
  data_.dacValue[2] = 500;
  // Copied before the device takes its step, so both calculations start from the same state. The
  // results are compared exactly, since the same steps on the same inputs give the same bits.
  ThermalState expected = data_.thermal;
  const int expectedResult = UpdateCorvoThermalModel(data_.dacValue, data_.updateRate, &expected);
  EXPECT_EQ(device_->UpdateThermalModel(), expectedResult);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(data_.thermal.copperTemp[i], expected.copperTemp[i]) << i;
    EXPECT_EQ(data_.thermal.ironTemp[i], expected.ironTemp[i]) << i;
  }
  // Two untouched states would be equal as well. This shows that the step really warmed the first
  // motor.
  EXPECT_GT(data_.thermal.copperTemp[0], data_.thermal.ambient);
}

TEST_F(CorvoArm, EncoderResetIsLeftToCalibration) {
  EXPECT_EQ(device_->ResetEncoders(), 0);
  // As on the Tabla, the call succeeds without sending anything to the device.
  EXPECT_EQ(fake_->writes, 0);
}

}  // namespace
