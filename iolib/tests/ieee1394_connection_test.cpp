// The IEEE 1394 connection against simulated devices on the simulated bus: open, register
// retries, the rate rule and the registers written at start and stop, the transfer with its
// parse-error tolerance, lights, status, the two-arm class and the bus resources.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log_file.h"
#include "connections/ieee1394_connection.h"
#include "devaccess/tandrel_device.h"
#include "platform/sync.h"
#include "sim/bus1394.h"
#include "support/log_sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using sim::Device1394;

constexpr uint32_t kWaitMs = 5000;  // a bound against hangs only

// DeleteConnection runs before the delete so that a test may leave its streams running. The same
// closer also gets connections whose open failed and ones a test has already closed itself, so
// DeleteConnection must accept both. The delete goes through the base pointer for
// CDouble1394Connection too, which needs a virtual destructor in the base.
struct ConnectionCloser {
  void operator()(C1394Connection* connection) const {
    connection->DeleteConnection();
    delete connection;
  }
};
using ConnectionPtr = std::unique_ptr<C1394Connection, ConnectionCloser>;

// The simulated bus is one instance shared by every test in the process, so the fixture empties it
// on both sides of a test and undoes the list failure a test may have switched on. Connections and
// events belong to the fixture; tests hold plain pointers and references to them, valid until
// teardown.
class Ieee1394Test : public testing::Test {
 protected:
  // Devices are addressed by their position on the bus, so index 0 is the test's first device only
  // when nothing is left from before.
  Ieee1394Test() { sim::Bus1394::Instance().RemoveAllDevices(); }
  ~Ieee1394Test() override {
    // The connections go first: closing one that still streams writes to its device and may signal
    // its event, so both have to exist until then.
    connections_.clear();
    for (platform::EventHandle event : events_) platform::CloseEventHandle(event);
    sim::Bus1394::Instance().SetDeviceListFails(false);
    sim::Bus1394::Instance().RemoveAllDevices();
  }

  std::shared_ptr<Device1394> AddDevice(int model, uint16_t firmware = 190) {
    sim::Device1394Options options;
    options.arm.modelType = model;
    options.firmware = firmware;
    // The serial is 5000 plus the number of devices already present, so the first device gets
    // 5000, the second 5001, and no two on the bus share one.
    options.serial = 5000 + static_cast<uint32_t>(sim::Bus1394::Instance().Devices().size());
    std::string error;
    auto device = sim::Bus1394::Instance().AddDevice(options, &error);
    EXPECT_NE(device, nullptr) << error;
    return device;
  }

  // A connection of the class the device makes for `model`, not yet opened.
  C1394Connection* Make(int index, int model, int channel = 0) {
    ConnectionDescriptor& descriptor = descriptors_.emplace_back();
    descriptor.cardType = kCard1394;
    descriptor.portIndex = index;
    descriptor.channel = channel;
    // The two-arm model must get the two-arm class here, because tests cast the result down to
    // CDouble1394Connection with a static_cast, which checks nothing.
    C1394Connection* made = model == kModelGrandis6DOF ? new CDouble1394Connection(&descriptor)
                                                       : new C1394Connection(&descriptor);
    // The model is set by hand before the open. The light bits, the place of the frame's tag and
    // the flushing of light changes all follow it, not the kind of simulated device behind the
    // index.
    made->model = model;
    connections_.emplace_back(made);
    return made;
  }

  C1394Connection& Open(int index, int model) {
    C1394Connection* connection = Make(index, model);
    EXPECT_EQ(connection->AllocateConnection(), kConnectionOK);
    return *connection;
  }

  // Opens the device added last (the tests that add one per case).
  C1394Connection& OpenLast(int model) {
    // The newest device has the highest index. Tests that loop over models keep the earlier
    // devices on the bus until teardown, so a fixed index 0 would open the first case's device
    // again.
    return Open(static_cast<int>(sim::Bus1394::Instance().Devices().size()) - 1, model);
  }

  platform::EventHandle NewEvent() {
    const platform::EventHandle event = platform::CreateEventHandle(true, false);
    events_.push_back(event);
    return event;
  }

  // Waits for a frame that arrives after this call.
  static bool NextFrame(platform::EventHandle event) {
    // The reset drops a signal left by an earlier frame, which would otherwise end the wait at
    // once. The event has to be the one given to EnableServoLoopTimer, and the streams have to
    // run, or the wait lasts the full bound and returns false.
    platform::ResetEvent(event);
    return platform::WaitForEvent(event, kWaitMs) == platform::WaitResult::Signaled;
  }

  // Waits until the connection's newest frame satisfies `wanted`.
  template <class Predicate>
  static bool WaitForLatest(C1394Connection& connection, Predicate wanted) {
    // This polls about once a millisecond, so it can step over single frames. It suits conditions
    // that hold from some frame on, such as a lasting frame fault, not one that a single frame
    // satisfies.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    uint8_t raw[k1394FrameBytes];
    int64_t receivedUs = 0;
    while (Clock::now() < deadline) {
      // The predicate runs after LatestFrame has returned true; until then raw holds no frame and
      // its bytes are indeterminate.
      if (connection.listener.LatestFrame(raw, &receivedUs) && wanted(raw)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Reads until the device reports a good watchdog (commands reach it): the streams run.
  static bool UntilStatusGood(C1394Connection& connection, platform::EventHandle event) {
    // Each round waits for a new frame, sends a command and then reads. A frame's status can only
    // reflect commands the device already had, so the first rounds may still report the watchdog.
    // The transfers' own results are ignored since CheckStatus decides. At the default 1000 Hz the
    // 1000 rounds last about a second. Afterwards the image holds a good frame and the sequence
    // number has moved on.
    for (int i = 0; i < 1000; ++i) {
      if (!NextFrame(event)) return false;
      connection.ReadWriteTandrelData(1, 2);
      connection.ReadWriteTandrelData(0, 0);
      if (connection.CheckStatus() == kConnectionOK) return true;
    }
    return false;
  }

 private:
  // A deque, because each connection is given a pointer to its descriptor and adding another at
  // the end of a deque does not move the existing ones, as a growing vector would.
  std::deque<ConnectionDescriptor> descriptors_;
  std::vector<ConnectionPtr> connections_;
  std::vector<platform::EventHandle> events_;
};

// ---------------------------------------------------------------- open

TEST_F(Ieee1394Test, OpensTheDeviceAtItsIndexAndIdlesItsMotors) {
  // A different model sits at index 0, so opening index 1 shows that the index selects the device.
  AddDevice(kModelGrandisA);
  auto second = AddDevice(kModelCorvo);
  C1394Connection& connection = Open(1, kModelCorvo);
  EXPECT_FALSE(connection.HasCommunicationFailed());
  EXPECT_FALSE(connection.timerRunning);
  EXPECT_EQ(connection.GetServoLoopRate(), 1000);
  EXPECT_EQ(connection.frame.control, 0xC0) << "the transport's two control bits";
  // 2047 is the word for no force: the conversion is 4095 - (value >> 4), and the middle value
  // 0x8000 gives 4095 - 2048 = 2047.
  for (uint16_t word : connection.frame.dac) EXPECT_EQ(word, 2047);
  EXPECT_EQ(connection.GetHardwareRevNum(), 190);
  EXPECT_EQ(connection.frameBytes, 8);
  EXPECT_EQ(second->CommandPackets(), 0u) << "opening sends nothing";
}

TEST_F(Ieee1394Test, OpenFailuresHaveTheirStatus) {
  struct Case {
    const char* what;
    int index;
    int channel;
    bool hung;
    bool listFails;
    int status;
  };
  // An index outside the permitted range and an index without a device have different statuses: 3
  // is in range but the bus holds one device, while 64 and -1 are refused as indexes.
  const Case cases[] = {
      {"no device at that index", 3, 0, false, false, kConnectionOpenFailed},
      {"index 64", 64, 0, false, false, kConnection1394IndexTooLarge},
      {"negative index", -1, 0, false, false, kConnection1394IndexTooLarge},
      {"channel above 1", 0, 2, false, false, kConnectionBadChannel},
      {"hung board", 0, 0, true, false, kConnectionTalkTestFailed},
      {"no device list", 0, 0, false, true, kConnectionOpenFailed},
  };
  auto device = AddDevice(kModelCorvo);
  for (const Case& c : cases) {
    // Both switches are set from the case on every round, so the failure of one case does not
    // carry over into the next.
    device->SetHung(c.hung);
    sim::Bus1394::Instance().SetDeviceListFails(c.listFails);
    // Make is used instead of Open, since Open expects success.
    C1394Connection* connection = Make(c.index, kModelCorvo, c.channel);
    EXPECT_EQ(connection->AllocateConnection(), c.status) << c.what;
  }
  device->SetHung(false);
  sim::Bus1394::Instance().SetDeviceListFails(false);

  // Without a descriptor there is no index to look up; the open reports the same status as for an
  // absent device and marks the communication as failed.
  ConnectionDescriptor* none = nullptr;
  C1394Connection orphan(none);
  EXPECT_EQ(orphan.AllocateConnection(), kConnectionOpenFailed);
  EXPECT_TRUE(orphan.HasCommunicationFailed());
}

// ---------------------------------------------------------------- registers

TEST_F(Ieee1394Test, RegisterAccessRetriesBusyAndRetryCodesOnly) {
  struct Case {
    const char* what;
    std::vector<uint32_t> codes;
    bool passes;
    int minimumMs;  // sleeps of 10 ms after each busy answer but the last
  };
  // An access gets three attempts. Two busy answers followed by success pass after two sleeps of
  // 10 ms, which makes the 20 ms minimum; three busy answers fail after the same two sleeps, as no
  // attempt follows the third. Retry answers use up attempts without a required wait, and a
  // time-out ends the access although a success is queued behind it.
  const Case cases[] = {
      {"busy three times", {kVhpdStatusBusy, kVhpdStatusBusy, kVhpdStatusBusy}, false, 20},
      {"busy twice", {kVhpdStatusBusy, kVhpdStatusBusy, kVhpdStatusSuccess}, true, 20},
      {"retry twice", {kVhpdStatusRetry, kVhpdStatusRetry, kVhpdStatusSuccess}, true, 0},
      {"retry three times", {kVhpdStatusRetry, kVhpdStatusRetry, kVhpdStatusRetry}, false, 0},
      {"time-out ends the attempts", {kVhpdStatusTimeout, kVhpdStatusSuccess}, false, 0},
  };
  auto device = AddDevice(kModelCorvo);
  C1394Connection& connection = Open(0, kModelCorvo);
  for (const Case& c : cases) {
    device->QueueAsyncResults(c.codes);
    const auto start = Clock::now();
    EXPECT_EQ(connection.PortTalkTest(), c.passes) << c.what;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(c.minimumMs)) << c.what;
    // The talk test sets the flag in both directions: a failure raises it and a pass clears it.
    // That is why the later cases can start from a connection whose previous case failed.
    EXPECT_EQ(connection.HasCommunicationFailed(), !c.passes) << c.what;
    // The time-out case stops at its first code and leaves the queued success unused, so the queue
    // is emptied before the next talk test.
    device->QueueAsyncResults({});
    ASSERT_TRUE(connection.PortTalkTest()) << c.what << ": no queued code may be left over";
  }
  // The revision is put together from two registers; one failed access is enough to give 0 instead
  // of half a number.
  device->QueueAsyncResults({kVhpdStatusTimeout});
  EXPECT_EQ(connection.GetHardwareRevNum(), 0) << "a failed read gives revision 0";
}

TEST_F(Ieee1394Test, FirmwareRevisionComesFromTwoRegisters) {
  // The two bytes differ, so swapped halves (0x3412) or a lost high half (0x34) would show. The
  // 190 used elsewhere fits in one byte and would hide a lost high half.
  AddDevice(kModelGrandisA, 0x1234);
  EXPECT_EQ(Open(0, kModelGrandisA).GetHardwareRevNum(), 0x1234);
}

// ---------------------------------------------------------------- rate rule, start and stop

struct RateCase {
  // 190 is the lowest firmware in the table that is started through the frame-rate register; 189
  // is started through the old register and takes 1000 Hz alone.
  uint16_t firmware;
  uint32_t rate;
  // A refused rate leaves the rate at 1000, and the stream still starts. So the refused rows for
  // firmware 190 expect 8 cycles, the count for 1000 Hz.
  int status;
  uint8_t cycles;  // frame-rate register after the start; 0: the old start register is used
};

class RateRule : public Ieee1394Test, public testing::WithParamInterface<RateCase> {};

// The rate is set while the streams are stopped, then a start and a stop follow whether it was
// accepted or not. This checks that a refusal leaves the connection usable.
TEST_P(RateRule, AcceptsRatesByFirmwareAndStartsTheStreamAtThem) {
  const RateCase c = GetParam();
  auto device = AddDevice(kModelGrandisA, c.firmware);
  C1394Connection& connection = Open(0, kModelGrandisA);
  ASSERT_EQ(connection.SetServoLoopRate(c.rate), c.status);
  EXPECT_EQ(connection.GetServoLoopRate(), c.status == kConnectionOK ? static_cast<int>(c.rate) : 1000);

  const platform::EventHandle event = NewEvent();
  ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
  EXPECT_TRUE(device->Streaming());
  if (c.cycles != 0) {
    EXPECT_EQ(device->Register(sim::kRegBeaconRate), c.cycles);
    EXPECT_EQ(device->Register(sim::kRegStartStop), 0);
    // The bus has 8000 cycles a second and the register counts cycles per frame: 8 cycles are 1
    // ms, which is 1000 Hz, and 16 cycles are 2 ms, which is 500 Hz.
    EXPECT_EQ(device->FramePeriodNs(), c.cycles * sim::kCycleNs);
  } else {
    EXPECT_EQ(device->Register(sim::kRegStartStop), sim::kStartHapticsLoop);
    EXPECT_EQ(device->FramePeriodNs(), 1'000'000);
  }
  EXPECT_TRUE(NextFrame(event));

  ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK);
  EXPECT_FALSE(device->Streaming());
  // Both start registers must read 0 after the stop, whichever of them started the stream.
  EXPECT_EQ(device->Register(sim::kRegBeaconRate), 0);
  EXPECT_EQ(device->Register(sim::kRegStartStop), 0);
}

// Cycles are 8000 / rate taken to the nearest whole number, and the rate must lie close to such a
// number: 1143 gives 6.999 and passes as 7, while 1200 gives 6.67 and is refused. 1601 is refused
// although 8000 / 1601 = 4.997 is about as near to 5 as 1334 is to 6. At the slow end 32 Hz needs
// 250 cycles, which still fit in a byte.
INSTANTIATE_TEST_SUITE_P(
    Ieee1394, RateRule,
    testing::Values(RateCase{189, 1000, kConnectionOK, 0},  // the old start register at any rate
                    RateCase{189, 500, kConnectionServoRateOutOfRange, 0},
                    RateCase{189, 800, kConnectionServoRateOutOfRange, 0},
                    RateCase{190, 1000, kConnectionOK, 8}, RateCase{190, 800, kConnectionOK, 10},
                    RateCase{190, 500, kConnectionOK, 16}, RateCase{190, 1600, kConnectionOK, 5},
                    RateCase{190, 1333, kConnectionOK, 6},  // 8000 / 1333 = 6.0015
                    RateCase{190, 1334, kConnectionOK, 6},  // 5.997: the nearest whole cycle count
                    RateCase{190, 1143, kConnectionOK, 7}, RateCase{190, 889, kConnectionOK, 9},
                    RateCase{190, 1200, kConnectionServoRateOutOfRange, 8},
                    RateCase{190, 1601, kConnectionServoRateOutOfRange, 8},
                    RateCase{190, 2000, kConnectionServoRateOutOfRange, 8},
                    RateCase{190, 0, kConnectionServoRateOutOfRange, 8},
                    RateCase{190, 25, kConnectionServoRateOutOfRange, 8},  // 320 cycles: no byte holds it
                    RateCase{190, 32, kConnectionOK, 250}, RateCase{191, 500, kConnectionOK, 16}));

// This fixture is built on the log sandbox instead of Ieee1394Test, so it has to take its devices
// off the shared bus itself.
class StreamsLog : public LogSandbox {
 protected:
  ~StreamsLog() override { sim::Bus1394::Instance().RemoveAllDevices(); }
};

TEST_F(StreamsLog, StartTellsTheDeviceBothChannelsThenTheRateAndStopUndoesIt) {
  sim::Device1394Options options;
  options.arm.modelType = kModelCorvo;
  auto device = sim::Bus1394::Instance().AddDevice(options);
  sim::Bus1394& bus = sim::Bus1394::Instance();
  const uint32_t bandwidth = bus.BandwidthAvailable();
  // The log is opened before the connection exists and closed after its scope has ended, so the
  // lines of opening, closing and destruction can all reach it.
  ASSERT_TRUE(OpenLogFile("Streams"));
  {
    // The zeroed descriptor asks for index 0 and channel 0. That is this test's device because the
    // other fixtures leave the bus empty.
    ConnectionDescriptor descriptor{};
    descriptor.cardType = kCard1394;
    C1394Connection connection(&descriptor);
    connection.model = kModelCorvo;
    ASSERT_EQ(connection.AllocateConnection(), kConnectionOK);
    ASSERT_EQ(connection.EnableServoLoopTimer(0, 1), kConnectionOK);
    const uint8_t computer = device->Register(sim::kRegComputerChannel);
    const uint8_t own = device->Register(sim::kRegDeviceChannel);
    // The device listens on the channel the computer's talker sends on, and sends on a second
    // channel of its own. The two directions must never share one.
    EXPECT_EQ(computer, connection.talker.Channel());
    EXPECT_NE(own, computer);
    EXPECT_TRUE(bus.ChannelAllocated(own));
    EXPECT_TRUE(bus.ChannelAllocated(computer));
    EXPECT_LT(bus.BandwidthAvailable(), bandwidth);
    EXPECT_EQ(device->Register(sim::kRegBeaconRate), 8);
    // A second start succeeds without setting anything up again; a new allocation could move the
    // device's channel and would leave the first one taken.
    EXPECT_EQ(connection.EnableServoLoopTimer(0, 1), kConnectionOK) << "already running";
    EXPECT_EQ(device->Register(sim::kRegDeviceChannel), own);

    ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK);
    EXPECT_EQ(device->Register(sim::kRegComputerChannel), sim::kNoChannel);
    EXPECT_EQ(device->Register(sim::kRegDeviceChannel), sim::kNoChannel);
    EXPECT_EQ(device->Register(sim::kRegBeaconRate), 0);
    EXPECT_FALSE(device->Streaming());
    EXPECT_FALSE(bus.ChannelAllocated(own));
    EXPECT_FALSE(bus.ChannelAllocated(computer));
    // The comparison is with the bandwidth from before the start, so neither the talker's nor the
    // listener's share may stay behind.
    EXPECT_EQ(bus.BandwidthAvailable(), bandwidth);
    EXPECT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK) << "already stopped";
    connection.DeleteConnection();
  }
  CloseLogFile();

  const std::string log = ReadText(LogPath("Streams"));
  // The order carries meaning: the device learns both channels before the rate write sets it
  // sending, and on the stop the light command goes out while the streams still run, before the
  // rate is written to stop them.
  const char* order[] = {
      "C1394Connection::StartTalker",
      "Informing device to listen on channel",
      "C1394Connection::StartListener",
      "Informing device to talk on channel",
      "Writing ASYNC_REG_FRAME_BEACON_RATE to request start",
      "Flushed Data::LED Status Change Occured",  // the stop shows the amplifiers-off light first
      "Writing ASYNC_REG_FRAME_BEACON_RATE to request stop",
      "CTANDReL1394IsochTalker::CancelBuffer",
      "CIOConnection DeleteConnection returning OK",
      "In C1394Connection::DeviceClose",
  };
  size_t at = 0;
  for (const char* line : order) {
    // Each search begins one character after the previous hit, so the lines must appear in this
    // order, while other lines may lie between them. A copy of a line earlier in the log does not
    // count.
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    at = found + 1;
  }
}

TEST_F(Ieee1394Test, AStartThatFailsGivesEveryBusResourceBack) {
  sim::Bus1394& bus = sim::Bus1394::Instance();
  auto device = AddDevice(kModelCorvo);
  C1394Connection& connection = Open(0, kModelCorvo);
  // Taken after the open, which reserves nothing for the streams, so the same value must come back
  // after each failed start.
  const uint32_t bandwidth = bus.BandwidthAvailable();

  // Room for the talker's 8-byte packets, not for the listener's 84-byte ones.
  const uint32_t taken = bandwidth - 100;
  ASSERT_TRUE(bus.AllocateBandwidth(taken));
  // The talker's share still fits in the 100 units left and the listener's does not, so the start
  // fails halfway. What the talker had set up by then has to be undone.
  EXPECT_EQ(connection.EnableServoLoopTimer(0, 1), kConnectionNotSupported);
  EXPECT_FALSE(connection.timerRunning);
  // The 100 units that were free before the start are free again, so the talker's share has been
  // returned.
  EXPECT_EQ(bus.BandwidthAvailable(), 100u);
  for (uint32_t channel = 0; channel < 63; ++channel) EXPECT_FALSE(bus.ChannelAllocated(channel)) << channel;
  // The device is told to stop listening as well; otherwise it would stay on a channel the bus may
  // hand to someone else.
  EXPECT_EQ(device->Register(sim::kRegComputerChannel), sim::kNoChannel);
  EXPECT_FALSE(device->Streaming());
  // The test gives back its own block, so the next failure is caused by the silent device and not
  // by lack of bandwidth.
  bus.FreeBandwidth(taken);

  // A device that stops answering fails the start too; once it answers the start works.
  device->SetUnresponsive(true);
  EXPECT_EQ(connection.EnableServoLoopTimer(0, 1), kConnectionNotSupported);
  device->SetUnresponsive(false);
  EXPECT_EQ(bus.BandwidthAvailable(), bandwidth);
  // The same connection starts without being opened again, so a failed start must leave it in the
  // plain stopped state.
  ASSERT_EQ(connection.EnableServoLoopTimer(0, 1), kConnectionOK);
  EXPECT_TRUE(device->Streaming());
}

TEST_F(Ieee1394Test, ClosingARunningConnectionStopsTheDevice) {
  sim::Bus1394& bus = sim::Bus1394::Instance();
  auto device = AddDevice(kModelCorvo);
  const uint32_t bandwidth = bus.BandwidthAvailable();
  C1394Connection& connection = Open(0, kModelCorvo);
  ASSERT_EQ(connection.EnableServoLoopTimer(0, 1), kConnectionOK);
  ASSERT_TRUE(device->Streaming());
  // There is no stop before this close: the close itself has to stop the stream and return the
  // resources. The fixture closes the connection a second time at teardown.
  connection.DeleteConnection();
  EXPECT_FALSE(device->Streaming());
  EXPECT_EQ(device->Register(sim::kRegDeviceChannel), sim::kNoChannel);
  EXPECT_EQ(bus.BandwidthAvailable(), bandwidth);
}

TEST_F(Ieee1394Test, EveryFrameSignalsTheEventUntilTheStop) {
  AddDevice(kModelGrandisA);
  C1394Connection& connection = Open(0, kModelGrandisA);
  const platform::EventHandle event = NewEvent();
  ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(NextFrame(event)) << "frame " << i;
  ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK);
  // The last frame before the stop may have left the event set. After the reset, 50 ms of silence
  // means something, as about 50 frames would arrive in that time at 1000 Hz.
  platform::ResetEvent(event);
  EXPECT_EQ(platform::WaitForEvent(event, 50), platform::WaitResult::Timeout);
  // The stop passes 0 as the event, and the listener drops the old handle. That lets the owner
  // close the event after a stop.
  EXPECT_EQ(connection.listener.event, 0);
}

// ---------------------------------------------------------------- transfers

TEST_F(Ieee1394Test, NothingIsExchangedWhileTheStreamsAreStopped) {
  auto device = AddDevice(kModelCorvo);
  C1394Connection& connection = Open(0, kModelCorvo);
  // 77 is a marker: a read that copied any frame into the image would overwrite the counter.
  connection.image.counter = 77;
  EXPECT_TRUE(connection.ReadWriteTandrelData(0, 0));
  EXPECT_TRUE(connection.ReadWriteTandrelData(1, 2));
  EXPECT_EQ(connection.image.counter, 77);
  // A write on stopped streams reports success but does not number a frame, so the sequence the
  // device sees has no hole when the streams start.
  EXPECT_EQ(connection.frame.sequence, 0);
  EXPECT_EQ(device->CommandPackets(), 0u);
}

// The library restarts the force ramp after a gap in the commands the device received: only a
// write on running streams counts as one, not a transfer while they are stopped, a read, or the
// off command. For one arm and for two.
TEST_F(Ieee1394Test, OnlyACommandSentOnRunningStreamsReachesTheDevice) {
  for (const int model : {kModelCorvo, kModelGrandis6DOF}) {
    SCOPED_TRACE(model);
    auto device = AddDevice(model);
    C1394Connection& connection = OpenLast(model);
    const platform::EventHandle event = NewEvent();
    struct Step {
      const char* what;
      bool running;
      int mode;
      bool reached;
    };
    // The steps run in this order on one connection: the stopped ones first, then the streams are
    // started once and stay on. A write follows the read to show that the result belongs to the
    // latest transfer and is not remembered from an earlier one.
    const Step steps[] = {
        {"a write while stopped", false, 2, false},
        {"a read while stopped", false, 0, false},
        {"the off command while stopped", false, kTransferOff, false},
        {"a write on the streams", true, 2, true},
        {"a read on the streams", true, 0, false},
        {"a write on the streams again", true, 2, true},
        {"the off command on the streams", true, kTransferOff, false},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      if (step.running && !connection.timerRunning) {
        ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
        // The read step needs a frame of this run, since a read before the first one fails.
        ASSERT_TRUE(NextFrame(event));
      }
      const uint64_t packets = device->CommandPackets();
      // The mode decides what happens here: 2 writes, 0 reads and kTransferOff sends the off
      // command. The first argument stays 1 for all of them, also for the reads.
      EXPECT_TRUE(connection.ReadWriteTandrelData(1, step.mode));
      EXPECT_EQ(connection.LastTransferReachedDevice(), step.reached);
      if (step.mode == 2 && step.reached) {
        // The command may reach the device a little after the transfer returns, so the count is
        // polled up to the bound instead of being compared at once.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (device->CommandPackets() == packets && Clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(device->CommandPackets(), packets) << "the device got the command";
      } else if (step.mode == 2) {
        // The off command is left out of the packet checks: it does send a packet, yet it does not
        // count as a command that reached the device.
        EXPECT_EQ(device->CommandPackets(), packets) << "nothing went out";
      }
    }
    connection.EnableServoLoopTimer(0, 0);
  }
}

// The off command is the one transfer that goes out while the streams are stopped: one packet,
// on a channel set up for it and given back at once, for one arm and for two.
TEST_F(Ieee1394Test, TheOffCommandGoesOutAlsoWhileTheStreamsAreStopped) {
  for (const int model : {kModelCorvo, kModelGrandis6DOF}) {
    SCOPED_TRACE(model);
    auto device = AddDevice(model);
    C1394Connection& connection = OpenLast(model);
    // 0 and 0xFFFF are the two ends of the force range. With the amplifier and encoder-reset bits
    // set below, a packet that merely repeated the stored frame would fail the checks that follow.
    const uint16_t push[3] = {0, 0x8000, 0xFFFF};
    connection.WriteDACValues(push);
    connection.WriteSecondDACValues(push);
    connection.EnableSecondAmplifiers(true);
    connection.frame.control |= kControlAmplifiers | kControlEncoderReset;
    const uint32_t bandwidth = sim::Bus1394::Instance().BandwidthAvailable();

    ASSERT_TRUE(connection.ReadWriteTandrelData(1, kTransferOff));
    EXPECT_EQ(device->CommandPackets(), 1u);
    // Arms() decides how many frames of the packet are checked, so the second arm of the two-arm
    // model has to be idle too.
    for (int arm = 0; arm < device->Arm().Arms(); ++arm) {
      const sim::OutputFrame off = device->Arm().LastCommand(arm);
      for (uint16_t word : off.dac) EXPECT_EQ(word, 2047) << "arm " << arm;
      EXPECT_EQ(off.control & (kControlAmplifiers | kControlEncoderReset), 0) << "arm " << arm;
    }
    EXPECT_EQ(device->Register(sim::kRegComputerChannel), sim::kNoChannel) << "the device listens no more";
    EXPECT_EQ(sim::Bus1394::Instance().BandwidthAvailable(), bandwidth) << "the talker's bandwidth is back";
    // The off command must not leave the connection half started: an ordinary write afterwards
    // still reports success and sends nothing.
    EXPECT_TRUE(connection.ReadWriteTandrelData(1, 2));
    EXPECT_EQ(device->CommandPackets(), 1u) << "other writes still send nothing";

    // A device that does not take its registers gets nothing, and the transfer says so.
    device->SetUnresponsive(true);
    // Here a failure has to be reported. An ordinary write on stopped streams returns true without
    // sending, so a caller could not otherwise tell that the arm never got its off command.
    EXPECT_FALSE(connection.ReadWriteTandrelData(1, kTransferOff));
    device->SetUnresponsive(false);
  }
}

TEST_F(Ieee1394Test, ReadingBeforeAnyFrameFailsAndTheNextTransferRecovers) {
  auto device = AddDevice(kModelCorvo);
  C1394Connection& connection = Open(0, kModelCorvo);
  // The device is halted before the start, so no first frame can slip in ahead of the read.
  device->SetStreamHalted(true);
  const platform::EventHandle event = NewEvent();
  ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
  // The failed read also raises the communication flag, which CheckStatus reports ahead of
  // anything in the image.
  EXPECT_FALSE(connection.ReadWriteTandrelData(0, 0));
  EXPECT_EQ(connection.CheckStatus(), kConnectionCannotCommunicate);
  EXPECT_EQ(MapConnectionError(&connection, connection.CheckStatus()), -31);

  device->SetStreamHalted(false);
  ASSERT_TRUE(NextFrame(event));
  // With the flag raised, a transfer first runs the talk test and goes on when that passes. The
  // connection recovers without being opened again.
  EXPECT_TRUE(connection.ReadWriteTandrelData(0, 0)) << "the talk test clears the flag";
  // Reading alone does not satisfy the device's watchdog; UntilStatusGood sends commands and gets
  // past it.
  EXPECT_EQ(connection.CheckStatus(), kConnectionWatchdog) << "no command has reached the device yet";
  EXPECT_TRUE(UntilStatusGood(connection, event));
}

// A read takes only a frame of this run that arrived within the servo tick's wait (100 ms): a
// device that stopped sending (a hung or removed board), and streams started again before the
// device's first frame, fail it as a read before any frame does. Reads while the streams are
// stopped read nothing and succeed, as before.
TEST_F(Ieee1394Test, AReadTakesOnlyAFrameOfThisRunThatArrivedWithinTheTicksWait) {
  for (const int model : {kModelCorvo, kModelGrandis6DOF}) {
    SCOPED_TRACE(model);
    auto device = AddDevice(model);
    C1394Connection& connection = OpenLast(model);
    const platform::EventHandle event = NewEvent();
    ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
    ASSERT_TRUE(UntilStatusGood(connection, event));

    device->SetStreamHalted(true);
    // 150 ms is well over the 100 ms a frame may be old, so the last good frame is still stored
    // but no longer accepted.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(connection.ReadWriteTandrelData(0, 0)) << "the frame of 150 ms ago is served";
    EXPECT_EQ(connection.CheckStatus(), kConnectionCannotCommunicate);
    // Passing the talk test proves that the registers answer, not that frames arrive. The flag is
    // cleared and then raised again by the same transfer.
    EXPECT_FALSE(connection.ReadWriteTandrelData(0, 0)) << "the talk test passes, the frame is still old";
    device->SetStreamHalted(false);
    ASSERT_TRUE(NextFrame(event));
    EXPECT_TRUE(connection.ReadWriteTandrelData(0, 0)) << "a fresh frame reads again";

    ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK);
    EXPECT_TRUE(connection.ReadWriteTandrelData(0, 0)) << "streams stopped: nothing read, nothing failed";
    // The halt comes before the restart, so the earlier run's frame is the only one there could
    // be. It may well be younger than 100 ms, so the age limit alone would let it through; a start
    // has to discard it.
    device->SetStreamHalted(true);
    ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
    EXPECT_FALSE(connection.ReadWriteTandrelData(0, 0)) << "the earlier run's frame is served";
    device->SetStreamHalted(false);
    ASSERT_TRUE(NextFrame(event));
    EXPECT_TRUE(connection.ReadWriteTandrelData(0, 0));
    ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK);
  }
}

TEST_F(Ieee1394Test, ReadsShowTheDevicesEncoders) {
  for (const int model : {kModelGrandisA, kModelCorvo, kModelTabla, kModel2DOF}) {
    auto device = AddDevice(model);
    // The pose is set before the streams start, so every frame of the run carries the same counts
    // and the comparison does not depend on timing.
    device->Arm().SetPose({0.1, -0.2, 0.3, 0, 0, 0});
    C1394Connection& connection = OpenLast(model);
    const platform::EventHandle event = NewEvent();
    ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
    ASSERT_TRUE(UntilStatusGood(connection, event)) << model;
    const sim::InputImage expected = device->Arm().Image(0);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(connection.image.counts[i], expected.counts[i]) << model << " word " << i;
    // The mask keeps 0x40 (watchdog good), 0x20 (over-current) and the two lowest bits; the
    // remaining status bits are not compared.
    EXPECT_EQ(connection.image.status & 0x63, expected.status & 0x63) << model;
    ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK);
  }
}

TEST_F(Ieee1394Test, WritesSendTheNumberedFrame) {
  auto device = AddDevice(kModelGrandisA);
  C1394Connection& connection = Open(0, kModelGrandisA);
  const platform::EventHandle event = NewEvent();
  ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
  // The two ends and the middle of the range. The word sent is 4095 - (value >> 4): 0 gives 4095,
  // 0x8000 gives 4095 - 2048 = 2047 and 0xFFFF gives 4095 - 4095 = 0, so a larger value means a
  // smaller word.
  const uint16_t values[3] = {0, 0x8000, 0xFFFF};
  connection.WriteDACValues(values);
  // The first write carries number 1, not 0: the sequence is raised before the frame is sent.
  for (uint8_t sequence = 1; sequence <= 3; ++sequence) {
    ASSERT_TRUE(connection.ReadWriteTandrelData(1, 2));
    const std::vector<uint8_t> packet = device->LastCommandPacket();
    ASSERT_EQ(packet.size(), 8u);
    OutputFrame sent;
    std::memcpy(&sent, packet.data(), sizeof sent);
    EXPECT_EQ(sent.dac[0], 4095);
    EXPECT_EQ(sent.dac[1], 2047);
    EXPECT_EQ(sent.dac[2], 0);
    EXPECT_EQ(sent.control, 0xC0) << "the transport's bits, no light pattern set yet";
    EXPECT_EQ(sent.sequence, sequence);
  }
}

// One model paired with one way of spoiling its frames. The wrong arm count is tried on Grandis A,
// while the bad tag is tried on both frame layouts.
struct ParseCase {
  int model;
  sim::FrameFault fault;
};

class ParseErrors : public Ieee1394Test, public testing::WithParamInterface<ParseCase> {};

TEST_P(ParseErrors, ThirtyNineInARowAreToleratedAndTheFortiethIsNot) {
  const ParseCase c = GetParam();
  auto device = AddDevice(c.model);
  C1394Connection& connection = Open(0, c.model);
  const platform::EventHandle event = NewEvent();
  ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
  ASSERT_TRUE(UntilStatusGood(connection, event));
  // A copy of the image after a good status, to show later that malformed frames leave the counts
  // as they were.
  const InputImage good = connection.image;

  // The tag letter 'F' stands at byte 30 in Corvo's frame and at byte 68 in the other one. Byte 69
  // holds the arm count, where the injected wrong value is '3'.
  const int letter = c.model == kModelCorvo ? 30 : 68;
  auto malformed = [&](const uint8_t* raw) { return raw[letter] != 'F' || raw[69] == '3'; };
  auto wellFormed = [&](const uint8_t* raw) { return !malformed(raw); };
  device->InjectFrameFault(c.fault, -1);
  // A good frame may still be the newest when the fault is switched on. Reading it would reset the
  // count, and the 39 below would no longer be exact.
  ASSERT_TRUE(WaitForLatest(connection, malformed));
  // No wait separates these reads, so several may parse the same stored frame. The count goes by
  // reads, not by frames received.
  for (int i = 1; i <= 39; ++i) {
    ASSERT_TRUE(connection.ReadWriteTandrelData(0, 0)) << "error " << i;
    ASSERT_FALSE(connection.HasCommunicationFailed()) << "error " << i;
  }
  EXPECT_EQ(connection.ConsecutiveParseErrors(), 39);
  EXPECT_EQ(std::memcmp(connection.image.counts, good.counts, sizeof good.counts), 0)
      << "the old image is kept";
  EXPECT_FALSE(connection.ReadWriteTandrelData(0, 0)) << "error 40";
  EXPECT_EQ(connection.CheckStatus(), kConnectionCannotCommunicate);
  // The device still answers its talk test, so each later read parses a frame again: the run
  // goes on failing and its count stops at 40, so no length of run wraps it back to "good".
  for (int i = 41; i <= 140; ++i) {
    ASSERT_FALSE(connection.ReadWriteTandrelData(0, 0)) << "error " << i;
    ASSERT_EQ(connection.ConsecutiveParseErrors(), 40) << "error " << i;
  }

  // A good frame makes the device usable again and starts the count over.
  device->ClearFrameFaults();
  // The wait is needed because the newest stored frame may still be a malformed one after the
  // fault is cleared.
  ASSERT_TRUE(WaitForLatest(connection, wellFormed));
  // This read starts with the flag still raised: the talk test lets it go on, and the good frame
  // then ends the run of errors and sets the count to 0.
  EXPECT_TRUE(connection.ReadWriteTandrelData(0, 0));
  EXPECT_EQ(connection.ConsecutiveParseErrors(), 0);
  EXPECT_FALSE(connection.HasCommunicationFailed());
}

INSTANTIATE_TEST_SUITE_P(Ieee1394, ParseErrors,
                         testing::Values(ParseCase{kModelGrandisA, sim::FrameFault::kBadTag},
                                         ParseCase{kModelGrandisA, sim::FrameFault::kBadArmCount},
                                         ParseCase{kModelCorvo, sim::FrameFault::kBadTag}));

TEST_F(Ieee1394Test, EachConnectionCountsItsOwnParseErrors) {
  auto faulty = AddDevice(kModelGrandisA);
  AddDevice(kModelGrandisA);
  C1394Connection& bad = Open(0, kModelGrandisA);
  C1394Connection& fine = Open(1, kModelGrandisA);
  const platform::EventHandle badEvent = NewEvent();
  const platform::EventHandle fineEvent = NewEvent();
  ASSERT_EQ(bad.EnableServoLoopTimer(badEvent, 1), kConnectionOK);
  ASSERT_EQ(fine.EnableServoLoopTimer(fineEvent, 1), kConnectionOK);
  // The second device needs a first frame before the loop, or its reads would fail for lack of
  // one.
  ASSERT_TRUE(NextFrame(fineEvent));

  faulty->InjectFrameFault(sim::FrameFault::kBadTag, -1);
  ASSERT_TRUE(WaitForLatest(bad, [](const uint8_t* raw) { return raw[68] != 'F'; }));
  for (int i = 0; i < 39; ++i) {
    ASSERT_TRUE(bad.ReadWriteTandrelData(0, 0));
    // The good reads are mixed in with the bad ones on purpose: a count shared by both connections
    // would be reset by each good frame and never get to 39.
    ASSERT_TRUE(fine.ReadWriteTandrelData(0, 0));
  }
  EXPECT_EQ(bad.ConsecutiveParseErrors(), 39);
  EXPECT_EQ(fine.ConsecutiveParseErrors(), 0);
  EXPECT_FALSE(bad.ReadWriteTandrelData(0, 0));
  EXPECT_TRUE(fine.ReadWriteTandrelData(0, 0)) << "another device's bad frames are not this one's";
}

TEST_F(Ieee1394Test, AShortFrameNeverShowsThePreviousFramesBytes) {
  for (const sim::FrameFault fault : {sim::FrameFault::kShort, sim::FrameFault::kEmpty}) {
    auto device = AddDevice(kModelGrandisA);
    C1394Connection& connection = OpenLast(kModelGrandisA);
    const platform::EventHandle event = NewEvent();
    ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
    // A whole frame has to be stored first, so that there are old bytes past the cut which could
    // show through.
    ASSERT_TRUE(WaitForLatest(connection, [](const uint8_t* raw) { return raw[68] == 'F'; }));
    device->InjectFrameFault(fault, -1);
    // The short frame carries 40 bytes and the empty one none; everything from there up to the
    // full frame length must read as 0.
    const uint32_t kept = fault == sim::FrameFault::kShort ? 40 : 0;
    // Byte 68 lies beyond the 40 bytes of the short frame, so a cleared tag there shows that the
    // cut-off frame has arrived.
    ASSERT_TRUE(WaitForLatest(connection, [](const uint8_t* raw) { return raw[68] != 'F'; }));
    uint8_t raw[k1394FrameBytes];
    int64_t receivedUs = 0;
    ASSERT_TRUE(connection.listener.LatestFrame(raw, &receivedUs));
    for (uint32_t i = kept; i < k1394FrameBytes; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
    EXPECT_TRUE(connection.ReadWriteTandrelData(0, 0));
    EXPECT_EQ(connection.ConsecutiveParseErrors(), 1) << "a cut-off 'F' frame is a parse error";
    ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK);
  }
}

// ---------------------------------------------------------------- status and lights

TEST_F(Ieee1394Test, CheckStatusFollowsTheBaseOrder) {
  struct Case {
    uint8_t status;
    uint8_t speedRevision;
    int result;
  };
  // Bit 0x40 means a good watchdog. The order is watchdog, over-current, velocity: status 0x20
  // with no 0x40 is a watchdog error in spite of its over-current bit, and 0x60 with speed bits
  // 0x70 is an over-current error.
  const Case cases[] = {
      {0x40, 0x00, kConnectionOK},          {0x60, 0x00, kConnectionOverCurrent},
      {0x20, 0x00, kConnectionWatchdog},    {0x40, 0x1F, kConnectionVelocityError},
      {0x60, 0x70, kConnectionOverCurrent}, {0x00, 0x70, kConnectionWatchdog},
  };
  AddDevice(kModelCorvo);
  C1394Connection& connection = Open(0, kModelCorvo);
  for (const Case& c : cases) {
    connection.image.status = c.status;
    connection.image.speedRevision = c.speedRevision;
    EXPECT_EQ(connection.CheckStatus(), c.result) << int(c.status) << " " << int(c.speedRevision);
  }
  // The last case leaves an image that means a watchdog error, so this also shows that the flag
  // comes before everything in the image.
  connection.commFailed = true;
  EXPECT_EQ(connection.CheckStatus(), kConnectionCannotCommunicate);
}

TEST_F(Ieee1394Test, LightPatternsSetTheModelsBits) {
  struct Case {
    int model;
    int pattern;
    uint8_t bits;
  };
  // Corvo and 2DOF share one set of bits, Grandis A and Tabla another. Patterns outside the known
  // ones (7 and 9 here) switch all three light bits off.
  const Case cases[] = {
      {kModelCorvo, 0, 3},    {kModelCorvo, 1, 0},    {kModelCorvo, 2, 1},    {kModelCorvo, 7, 0},
      {kModel2DOF, 0, 3},     {kModel2DOF, 2, 1},     {kModelGrandisA, 0, 6}, {kModelGrandisA, 1, 5},
      {kModelGrandisA, 2, 2}, {kModelGrandisA, 9, 0}, {kModelTabla, 1, 5},
  };
  AddDevice(kModelCorvo);
  for (const Case& c : cases) {
    C1394Connection& connection = Open(0, c.model);
    // All three light bits start set, so a pattern that only added bits would be noticed. The
    // upper bits 0xC0 belong to the transport and must survive: Corvo's pattern 2 turns 0xC7 into
    // 0xC1.
    connection.frame.control = 0xC7;
    connection.SetStatusLight(c.pattern);
    EXPECT_EQ(connection.frame.control, 0xC0 | c.bits) << "model " << c.model << " pattern " << c.pattern;
    EXPECT_EQ(connection.lightPattern, c.pattern);
    // Each case opens the same device, so the connection is closed before the next case opens its
    // own.
    connection.DeleteConnection();
  }
}

TEST_F(Ieee1394Test, AnOverrideHoldsTheLightUntilItIsRestored) {
  AddDevice(kModelGrandisA);
  C1394Connection& connection = Open(0, kModelGrandisA);
  EXPECT_EQ(connection.ReadStatusLight(), 3);
  EXPECT_FALSE(connection.IsStatusLightEnabled());
  connection.SetStatusLight(0);
  EXPECT_EQ(connection.OverrideStatusLight(4), kConnectionOK);
  EXPECT_TRUE(connection.IsStatusLightEnabled());
  EXPECT_EQ(connection.ReadStatusLight(), 4);
  EXPECT_EQ(connection.frame.control & 7, 4);
  // The pattern given during the override does not reach the control byte but is remembered. The
  // restore below shows it: pattern 1 is bits 5 on Grandis A, not the 6 of pattern 0 set before
  // the override.
  connection.SetStatusLight(1);
  EXPECT_EQ(connection.frame.control & 7, 4) << "the override holds";
  EXPECT_EQ(connection.RestoreStatusLight(), kConnectionOK);
  EXPECT_FALSE(connection.IsStatusLightEnabled());
  EXPECT_EQ(connection.frame.control & 7, 5) << "the last pattern given comes back";
  // This reports the last override value, not the light being shown: it still gives 4 while the
  // control bits are 5.
  EXPECT_EQ(connection.ReadStatusLight(), 4);
}

TEST_F(Ieee1394Test, TablaAndCorvoShowALightChangeAtOnce) {
  struct Case {
    int model;
    bool flushes;
  };
  for (const Case c : {Case{kModelCorvo, true}, Case{kModelTabla, true}, Case{kModelGrandisA, false}}) {
    auto device = AddDevice(c.model);
    C1394Connection& connection = OpenLast(c.model);
    ASSERT_EQ(connection.EnableServoLoopTimer(0, 1), kConnectionOK);
    // Counted after the start, so packets sent while starting do not enter the comparison.
    const uint64_t before = device->CommandPackets();
    connection.SetStatusLight(2);
    EXPECT_EQ(device->CommandPackets(), before + (c.flushes ? 1 : 0)) << "model " << c.model;
    // The same pattern again changes nothing and must not cost another packet, so callers may
    // repeat it freely.
    connection.SetStatusLight(2);
    EXPECT_EQ(device->CommandPackets(), before + (c.flushes ? 1 : 0)) << "model " << c.model << ": no change";
    ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK);
  }
}

// ---------------------------------------------------------------- two arms

TEST_F(Ieee1394Test, TheTwoArmConnectionReadsAndCommandsBothArms) {
  auto device = AddDevice(kModelGrandis6DOF);
  // Six different angles, so swapped arms or swapped joints would show in the counts.
  device->Arm().SetPose({0.1, 0.2, -0.1, 0.4, -0.5, 0.6});
  // The cast is valid because Make builds a CDouble1394Connection for this model.
  auto& connection = static_cast<CDouble1394Connection&>(Open(0, kModelGrandis6DOF));
  EXPECT_EQ(connection.frameBytes, 16);
  for (uint16_t word : connection.frame2nd.dac) EXPECT_EQ(word, 2047);
  const platform::EventHandle event = NewEvent();
  ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
  ASSERT_TRUE(UntilStatusGood(connection, event));

  const sim::InputImage first = device->Arm().Image(0);
  const sim::InputImage second = device->Arm().Image(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(connection.image.counts[i], first.counts[i]) << i;
    EXPECT_EQ(connection.image2nd.counts[i], second.counts[i]) << i;
  }
  int16_t gimbals[3];
  ASSERT_EQ(connection.GetGimbalValues(gimbals), kConnectionOK);
  // The gimbal values are the second arm's counts in another order: words 2, 0, 1 become values 0,
  // 1, 2.
  EXPECT_EQ(gimbals[0], second.counts[2]);
  EXPECT_EQ(gimbals[1], second.counts[0]);
  EXPECT_EQ(gimbals[2], second.counts[1]);

  // For the second arm the words are 4095 for 0, 4095 - 1024 = 3071 for 0x4000 and 4095 - 3072 =
  // 1023 for 0xC000.
  const uint16_t values[3] = {0x0000, 0x4000, 0xC000};
  ASSERT_EQ(connection.WriteSecondDACValues(values), kConnectionOK);
  const uint8_t firstSequence = connection.frame.sequence;
  ASSERT_TRUE(connection.ReadWriteTandrelData(1, 2));
  const std::vector<uint8_t> packet = device->LastCommandPacket();
  ASSERT_EQ(packet.size(), 16u);
  // The 16-byte packet is two 8-byte frames, the first arm's and then the second's.
  OutputFrame sent[2];
  std::memcpy(sent, packet.data(), sizeof sent);
  // The sequence is one byte, so the sum is cast back: after 255 comes 0.
  EXPECT_EQ(sent[0].sequence, static_cast<uint8_t>(firstSequence + 1));
  EXPECT_EQ(sent[1].sequence, connection.frame2nd.sequence);
  EXPECT_EQ(sent[1].dac[0], 4095);
  EXPECT_EQ(sent[1].dac[1], 4095 - (0x4000 >> 4));
  EXPECT_EQ(sent[1].dac[2], 4095 - (0xC000 >> 4));
  const sim::OutputFrame applied = device->Arm().LastCommand(1);
  EXPECT_EQ(applied.dac[1], sent[1].dac[1]) << "the second arm got its words";

  ASSERT_EQ(connection.EnableSecondAmplifiers(true), kConnectionOK);
  EXPECT_TRUE(connection.frame2nd.control & kControlAmplifiers);
  EXPECT_FALSE(connection.frame.control & kControlAmplifiers) << "the first arm's amplifiers stay off";
  ASSERT_EQ(connection.EnableSecondAmplifiers(false), kConnectionOK);
  EXPECT_FALSE(connection.frame2nd.control & kControlAmplifiers);
  // The words written above are still in the frame at this point, so switching the amplifiers off
  // has to put 2047 back. Otherwise the next switch-on would start with the old force.
  for (uint16_t word : connection.frame2nd.dac) EXPECT_EQ(word, 2047) << "switching off idles the motors";

  // The two-arm frame tolerates no malformed frame.
  device->InjectFrameFault(sim::FrameFault::kBadTag, -1);
  ASSERT_TRUE(WaitForLatest(connection, [](const uint8_t* raw) { return raw[68] != 'F'; }));
  // The very first malformed frame fails the read, where a one-arm connection tolerates 39 in a
  // row.
  EXPECT_FALSE(connection.ReadWriteTandrelData(0, 0));
  EXPECT_EQ(connection.CheckStatus(), kConnectionCannotCommunicate);
}

TEST_F(Ieee1394Test, TheTwoArmStatusCountsEitherArm) {
  struct Case {
    uint8_t status1, speed1, status2, speed2;
    int result;
  };
  // The checks go fault by fault over both arms, not arm by arm: in the fifth row the first arm
  // reports a velocity error and the second an over-current, and the over-current wins.
  const Case cases[] = {
      {0x40, 0, 0x40, 0, kConnectionOK},
      {0x40, 0, 0x00, 0, kConnectionWatchdog},
      {0x60, 0, 0x00, 0, kConnectionWatchdog},  // the watchdog of either arm comes first
      {0x40, 0, 0x60, 0, kConnectionOverCurrent},
      {0x40, 0x10, 0x60, 0, kConnectionOverCurrent},
      {0x40, 0, 0x40, 0x40, kConnectionVelocityError},
  };
  AddDevice(kModelGrandis6DOF);
  auto& connection = static_cast<CDouble1394Connection&>(Open(0, kModelGrandis6DOF));
  for (const Case& c : cases) {
    connection.image.status = c.status1;
    connection.image.speedRevision = c.speed1;
    connection.image2nd.status = c.status2;
    connection.image2nd.speedRevision = c.speed2;
    EXPECT_EQ(connection.CheckStatus(), c.result)
        << int(c.status1) << " " << int(c.speed1) << " " << int(c.status2) << " " << int(c.speed2);
  }
}

TEST_F(Ieee1394Test, TheSecondArmsSwitchAndAnalogValue) {
  AddDevice(kModelGrandis6DOF);
  auto& connection = static_cast<CDouble1394Connection&>(Open(0, kModelGrandis6DOF));
  struct Case {
    int16_t word3;
    uint16_t analog;
    int switchOn;
  };
  // The limit is 25: 24 closes the switch and 25 does not, while the analog value reads 0 up to 25
  // and passes the word on from 26. The word counts as unsigned, so -1 is 65535 and leaves the
  // switch open.
  for (const Case c : {Case{0, 0, 1}, Case{24, 0, 1}, Case{25, 0, 0}, Case{26, 26, 0}, Case{-1, 0xFFFF, 0}}) {
    connection.image2nd.counts[3] = c.word3;
    // Preset to 1, a value no case expects, so a call that wrote nothing would be noticed.
    uint16_t analog = 1;
    ASSERT_EQ(connection.GetAnalogValue(&analog), kConnectionOK);
    EXPECT_EQ(analog, c.analog) << c.word3;
    EXPECT_EQ(connection.GetSwitch(0), c.switchOn) << c.word3;
    EXPECT_EQ(connection.GetSwitch(1), 0);
  }
  connection.armOption = 3;  // the stylus button on the second arm's status
  // Word 3 at 0 would close the switch under the analog rule. The open switch below therefore
  // proves that the status bit is used, and that a set bit means not pressed.
  connection.image2nd.counts[3] = 0;
  connection.image2nd.status = 0x02;
  EXPECT_EQ(connection.GetSwitch(0), 0);
  connection.image2nd.status = 0x00;
  EXPECT_EQ(connection.GetSwitch(0), 1);
}

TEST_F(Ieee1394Test, OneArmAndTwoArmDevicesSendPacketsOfTheirOwnLength) {
  auto one = AddDevice(kModelGrandisA);
  auto two = AddDevice(kModelGrandis6DOF);
  C1394Connection& a = Open(0, kModelGrandisA);
  C1394Connection& b = Open(1, kModelGrandis6DOF);
  // Both devices stream at the same time, so one connection's frame length must not leak into the
  // other's packets.
  ASSERT_EQ(a.EnableServoLoopTimer(0, 1), kConnectionOK);
  ASSERT_EQ(b.EnableServoLoopTimer(0, 1), kConnectionOK);
  ASSERT_TRUE(a.ReadWriteTandrelData(1, 2));
  ASSERT_TRUE(b.ReadWriteTandrelData(1, 2));
  EXPECT_EQ(one->LastCommandPacket().size(), 8u);
  EXPECT_EQ(two->LastCommandPacket().size(), 16u);
  EXPECT_EQ(one->MalformedCommandPackets() + two->MalformedCommandPackets(), 0u);
}

TEST_F(Ieee1394Test, ManyStartsAndStopsLeaveNothingBehind) {
  sim::Bus1394& bus = sim::Bus1394::Instance();
  auto device = AddDevice(kModelCorvo);
  const uint32_t bandwidth = bus.BandwidthAvailable();
  C1394Connection& connection = Open(0, kModelCorvo);
  const platform::EventHandle event = NewEvent();
  // Twenty rounds on one connection let even a small leftover per round add up. Each round waits
  // for a frame and sends a command, so both directions were really in use before the stop.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK) << i;
    ASSERT_TRUE(NextFrame(event)) << i;
    ASSERT_TRUE(connection.ReadWriteTandrelData(1, 2)) << i;
    ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK) << i;
  }
  EXPECT_EQ(bus.BandwidthAvailable(), bandwidth);
  EXPECT_FALSE(device->Streaming());
}

}  // namespace
