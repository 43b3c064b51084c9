// A lab PC out of memory or threads: every allocation and every thread the library asks for
// inside init_tandrel, createServoLoop, startServoLoop, enable_tandrel_forces and disable_tandrel
// is refused in turn (a counting allocator, and the thread seam of the platform layer), on an
// arm on IEEE 1394, on the parallel port and on Ethernet. Each call returns within a bound; one
// that did not do its work says so with a negative code and leaves things as they were before
// it; no arm is left driven that forces were not switched on for, and the "ServoLoop" lock is
// held only by a loop that runs.
#include <gtest/gtest.h>

#include "support/allocation_counter.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "api/iolib_api.h"
#include "devaccess/key_text.h"
#include "devaccess/tandrel_device.h"
#include "iolib/tandrel.h"
#include "platform/adapters.h"
#include "platform/paths.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "sim/bus1394.h"
#include "sim/eppcard.h"
#include "sim/netdevice.h"
#include "support/log_sandbox.h"
#include "support/pushing_application.h"
#include "support/servo_loop_rig.h"
#include "testing/config_root.h"
#include "testing/loopback_device.h"
#include "testing/temp_dir.h"

namespace {

using namespace allocation_counter;
using namespace std::chrono_literals;

// Whose an allocation is: one made with the simulated hardware's code on the stack (its own, or
// the library's where the simulation calls back into it) is not counted, as a real device
// allocates nothing in this process.
const void* BinaryOf(const void* address) {
  Dl_info info{};
  return ::dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

const void* TheSimulation() {
  static const void* const simulation = [] {
    void* frames[4];
    ::backtrace(frames, 4);  // its first use loads the unwinder, which allocates
    return BinaryOf(reinterpret_cast<const void*>(&sim::Bus1394::Instance));
  }();
  return simulation;
}

bool NotTheSimulations() {
  const void* simulation = TheSimulation();
  void* frames[24];
  const int n = ::backtrace(frames, 24);
  for (int i = 0; i < n; ++i) {
    if (BinaryOf(frames[i]) == simulation) return false;
  }
  return true;
}

// Threads the library starts while counting: counted, and the one of this number refused.
std::atomic<long> threadsStarted{0};
std::atomic<long> refuseThreadAt{0};

bool MayStartThread() {
  if (!counting.load()) return true;
  return threadsStarted.fetch_add(1) + 1 != refuseThreadAt.load();
}
// The library's threads count their allocations as the calling thread does.
void ThreadBegins() { countThisThread = true; }

enum class Transport { k1394, kParallelPort, kEthernet };
enum class Step { kOpen, kCreate, kStart, kEnable, kDisable };
enum class Refusal { kAllocation, kThread };
// What a step the servo callback should have run gives when no tick ran it.
constexpr int kNotRun = -1000;

const char* Name(Transport t) {
  return t == Transport::k1394 ? "IEEE 1394" : t == Transport::kParallelPort ? "parallel port" : "Ethernet";
}
const char* Name(Step s) {
  switch (s) {
    case Step::kOpen:
      return "init_tandrel";
    case Step::kCreate:
      return "createServoLoop";
    case Step::kStart:
      return "startServoLoop";
    case Step::kEnable:
      return "enable_tandrel_forces";
    case Step::kDisable:
      return "disable_tandrel";
  }
  return "";
}

const uint8_t kKeyBytes[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

// A servo callback that reads the arm and sends no force: forces, when on, hold the arm at rest.
// Per-tick calls are the callback's: it switches forces on when asked, and tells whether they are.
struct Reader : testsupport::ServoApplication {
  std::atomic<bool> enableWanted{false};
  std::atomic<bool> enableDone{false};
  std::atomic<int> enableResult{0};
  std::atomic<int> forcesOn{-1};  // as the latest tick saw it
};
int ReadTick(void* data) {
  auto* app = static_cast<Reader*>(data);
  update_tandrel(app->handle);
  if (app->enableWanted.exchange(false)) {
    app->enableResult = enable_tandrel_forces(app->handle);
    app->enableDone = true;
  }
  const float none[3] = {0.0f, 0.0f, 0.0f};
  send_tandrel_force(app->handle, none);
  app->forcesOn = is_tandrel_forces_enabled(app->handle);
  ++app->ticks;
  return 0;
}

// The descriptors the process holds, each with what it names: a refused call leaves none behind.
std::set<std::string> OpenDescriptors() {
  std::set<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code unreadable;  // the listing's own descriptor is gone by now
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable) open.insert(entry.path().filename().string() + " " + target.string());
  }
  return open;
}

// Ends the process when a call has not returned in time: a hang cannot be failed otherwise.
class HangBound {
 public:
  HangBound() : thread_([this] { Watch(); }) {}
  ~HangBound() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Arm(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = std::move(what);
    deadline_ = std::chrono::steady_clock::now() + 30s;
    armed_ = true;
    changed_.notify_all();
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (armed_ && std::chrono::steady_clock::now() > deadline_) {
        std::fprintf(stderr, "HANG: %s did not return within 30 s\n", what_.c_str());
        std::_Exit(1);
      }
      changed_.wait_for(lock, 100ms);
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool quit_ = false;
  std::string what_;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

class ServoLoopRefusals : public testing::Test {
 protected:
  ServoLoopRefusals() {
    config_.environment().Set("TANDREL_SIMULATION", std::nullopt);
    config_.environment().Set("KVX_HVT_TDP_DEBUG", "1");
    platform::SetThreadSeam({&MayStartThread, &ThreadBegins});
    TheSimulation();
    counts = &NotTheSimulations;
    onlyMarkedThreads = true;
  }
  ~ServoLoopRefusals() override {
    counting = false;
    platform::SetThreadSeam({});
    counts = nullptr;
    onlyMarkedThreads = false;
    CloseAll();
    sim::Bus1394::Instance().RemoveAllDevices();
    sim::EppCards::Instance().RemoveAllCards();
  }

  void AddDevice(Transport t) {
    sim::Bus1394::Instance().RemoveAllDevices();
    sim::EppCards::Instance().RemoveAllCards();
    lan_.reset();
    std::ofstream config(config_.configDir() / "Arm.config");
    if (t == Transport::k1394) {
      sim::Device1394Options options;
      options.arm.modelType = kModelCorvo;
      options.serial = 4242;
      device1394_ = sim::Bus1394::Instance().AddDevice(options);
      ASSERT_NE(device1394_, nullptr);
      config << "ModelType=CORVO\nCardType=1394\n1394SerialNumber=4242\n";
    } else if (t == Transport::kParallelPort) {
      sim::EppCardOptions options;
      options.arm.modelType = kModelCorvo;
      card_ = sim::EppCards::Instance().AddCard(options);
      ASSERT_NE(card_, nullptr);
      config << "ModelType=CORVO\nCardType=EPP\nEPPDevice=0\n";
    } else {
      std::string error;
      testsupport::DeviceKey key;
      std::copy(std::begin(kKeyBytes), std::end(kKeyBytes), key.begin());
      lan_ = testsupport::StartLoopbackDevice(kModelCorvo, key, &error, "ET6900");
      ASSERT_NE(lan_, nullptr) << error;
      config << "ModelType=CORVO\nCardType=LAN\nHostName=ET6900\nSafetyKey=" << FormatSafetyKeyText(kKeyBytes)
             << "\n";
    }
  }

  sim::ArmPlant& Plant(Transport t) {
    if (t == Transport::k1394) return device1394_->Arm();
    if (t == Transport::kParallelPort) return card_->Arm();
    return *lan_->plant();
  }

  // The step's call on the state the steps before it left; its result.
  int Call(Transport t, Step s) {
    switch (s) {
      case Step::kOpen:
        if (t != Transport::kEthernet) return app_.handle = init_tandrel("Arm");
        {
          // The Ethernet device answers on loopback: the object is given that adapter and
          // search, and registered as init_tandrel registers its own.
          CIOLibAPISystem system;
          system.adapters = &loopback_;
          system.mdnsDestination =
              platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), lan_->MdnsPort());
          system.discoverySeconds = 0.1;
          CIOLibAPI* api = new (std::nothrow) CIOLibAPI(system);
          if (api == nullptr) return kTandrelNoDevice;
          const int result = api->InitTandrel(const_cast<char*>("Arm"));
          if (result < 0) {
            DeleteApiObject(api);
            return result;
          }
          lanApi_ = api;
          return app_.handle = result;
        }
      case Step::kCreate:
        return createServoLoop();
      case Step::kStart:
        return startServoLoop(ReadTick, &app_);
      case Step::kEnable:
        // From the servo callback, where the per-tick calls are made.
        app_.enableDone = false;
        app_.enableWanted = true;
        if (!WaitUntil([&] { return app_.enableDone.load(); }, 25s)) return kNotRun;
        return app_.enableResult;
      case Step::kDisable: {
        const int result = disable_tandrel(app_.handle);
        if (lanApi_ != nullptr) {
          DeleteApiObject(lanApi_);
          lanApi_ = nullptr;
        }
        app_.handle = -1;
        return result;
      }
    }
    return 0;
  }

  // Whether the state is the one `s` leaves when it worked (`done`) or the one before it.
  ::testing::AssertionResult StateAfter(Step s, bool done) {
    const bool open = CIOLibAPI::m_NumTandrels > 0;
    const bool running = isServoLoopRunning();
    const bool created = CreatedNow();
    // While the loop runs its callback tells, from a tick after the step.
    bool forces = false;
    if (running) {
      app_.forcesOn = -1;
      forces = WaitUntil([&] { return app_.forcesOn.load() >= 0; }) && app_.forcesOn.load() == 1;
    } else {
      forces = app_.handle >= 0 && is_tandrel_forces_enabled(app_.handle) == 1;
    }
    const bool wantOpen = s > Step::kOpen || (s == Step::kOpen && done);
    const bool wantCreated = s > Step::kCreate || (s == Step::kCreate && done);
    const bool wantRunning = (s > Step::kStart && s != Step::kDisable) || (s == Step::kStart && done);
    const bool wantForces = s == Step::kEnable && done;
    const bool wantClosed = s == Step::kDisable;  // closed whatever its result
    std::string wrong;
    if (open != (wantOpen && !wantClosed)) wrong += open ? " a device is open;" : " no device is open;";
    if (created != wantCreated) wrong += created ? " the loop exists;" : " the loop is gone;";
    if (running != wantRunning) wrong += running ? " the loop runs;" : " the loop does not run;";
    if (forces != wantForces) wrong += forces ? " forces are on;" : " forces are off;";
    if (wrong.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong;
  }

  // The loop exists when a second create reports it ("already created" creates nothing).
  static bool CreatedNow() {
    // destroyServoLoop would end it; a start without a callback tells created (-6) from not (-4).
    return startServoLoop(nullptr, nullptr) != kServoLoopNotCreated;
  }

  // Whether another process could take the "ServoLoop" lock now.
  bool LockFree() const {
    const std::string path = (config_.runtimeDir() / "ServoLoop.lock").string();
    const int probe = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (probe < 0) return true;  // never made
    const bool free = ::flock(probe, LOCK_EX | LOCK_NB) == 0;
    ::close(probe);
    return free;
  }

  void CloseAll() {
    stopServoLoop();
    destroyServoLoop();
    if (app_.handle >= 0) disable_tandrel(app_.handle);
    app_.handle = -1;
    if (lanApi_ != nullptr) DeleteApiObject(lanApi_);
    lanApi_ = nullptr;
  }

  // Runs the steps before `s` as any application does.
  ::testing::AssertionResult Prepare(Transport t, Step s) {
    for (Step before = Step::kOpen; before < s; before = static_cast<Step>(static_cast<int>(before) + 1)) {
      const int result = Call(t, before);
      if (result < 0) return ::testing::AssertionFailure() << Name(before) << " failed: " << result;
      if (before == Step::kStart && !WaitUntil([&] { return app_.ticks >= 3; }))
        return ::testing::AssertionFailure() << "the loop does not tick";
    }
    // A device is closed while no loop drives it.
    if (s == Step::kDisable) stopServoLoop();
    return ::testing::AssertionSuccess();
  }

  // Refuses, one run at a time, each allocation or each thread the step asks for, until a run
  // asks for fewer than the number refused. The number it asks for.
  long RefuseEachInTurn(Transport t, Step s, Refusal kind) {
    long n = 1;
    for (;; ++n) {
      const std::string what = std::string(Name(s)) + " on " + Name(t) + ", " +
                               (kind == Refusal::kAllocation ? "allocation " : "thread ") +
                               std::to_string(n) + " refused";
      SCOPED_TRACE(what);
      AddDevice(t);
      if (HasFatalFailure()) return n;
      const std::set<std::string> descriptors = OpenDescriptors();
      const auto prepared = Prepare(t, s);
      EXPECT_TRUE(prepared);
      if (!prepared) return n;
      const int ticksBefore = app_.ticks;

      allocations = 0;
      threadsStarted = 0;
      refuseAt = kind == Refusal::kAllocation ? n : 0;
      refuseThreadAt = kind == Refusal::kThread ? n : 0;
      hang_.Arm(what);
      countThisThread = true;
      counting = true;
      const int result = Call(t, s);
      counting = false;
      countThisThread = false;
      hang_.Disarm();
      const long seen = kind == Refusal::kAllocation ? allocations.load() : threadsStarted.load();
      refuseAt = 0;
      refuseThreadAt = 0;
      EXPECT_NE(result, kNotRun) << "no tick ran the step";

      if (seen < n) {
        // Nothing was refused: the step did its work.
        EXPECT_GE(result, 0) << "with nothing refused";
        EXPECT_TRUE(StateAfter(s, true));
        CloseAll();
        return seen;
      }
      const bool done = result >= 0;
      EXPECT_TRUE(StateAfter(s, done)) << "result " << result;
      if (done && s == Step::kStart) {
        EXPECT_TRUE(WaitUntil([&] { return app_.ticks >= ticksBefore + 3; })) << "started, but no tick";
      }
      // No arm is driven but one whose forces are on; a loop that does not run holds no lock.
      const bool forcesOn = (s == Step::kEnable && done) || (s > Step::kEnable && s != Step::kDisable);
      if (!forcesOn) {
        EXPECT_TRUE(WaitUntil([&] { return !Plant(t).AmplifiersActive(0); }, 5s)) << "result " << result;
      }
      if (!isServoLoopRunning()) {
        EXPECT_TRUE(LockFree()) << "result " << result;
      }
      if (t == Transport::k1394 && !isServoLoopRunning()) {
        EXPECT_TRUE(WaitUntil([&] { return !device1394_->Streaming(); }, 5s))
            << "a stream runs without a loop";
      }
      CloseAll();
      EXPECT_EQ(OpenDescriptors(), descriptors) << "result " << result << ": a descriptor is left open";
      if (t == Transport::k1394) {
        // Closed, the library holds nothing of the device: no device list or handle was lost.
        const std::weak_ptr<sim::Device1394> device = device1394_;
        device1394_.reset();
        sim::Bus1394::Instance().RemoveAllDevices();
        EXPECT_TRUE(device.expired()) << "result " << result << ": the device is still held";
      }
      if (HasFailure()) return n;
    }
  }

  testsupport::ConfigRoot config_{"refusals"};
  Reader app_;
  CIOLibAPI* lanApi_ = nullptr;
  std::shared_ptr<sim::Device1394> device1394_;
  std::shared_ptr<sim::EppCard> card_;
  std::unique_ptr<sim::NetDevice> lan_;
  platform::FixedAdapterList loopback_{
      {platform::MakeAdapterInfo("lo-fake", "127.0.0.1", "255.0.0.0", "", 1)}};
  HangBound hang_;
};

TEST_F(ServoLoopRefusals, EachRefusedAllocationOrThreadGivesACodeAndLeavesNothingHalfOpen) {
  for (Transport t : {Transport::k1394, Transport::kParallelPort, Transport::kEthernet}) {
    for (Step s : {Step::kOpen, Step::kCreate, Step::kStart, Step::kEnable, Step::kDisable}) {
      for (Refusal kind : {Refusal::kAllocation, Refusal::kThread}) {
        const long asked = RefuseEachInTurn(t, s, kind);
        // Each step allocates: a count of none would mean the refusals reach nothing.
        if (kind == Refusal::kAllocation) {
          EXPECT_GT(asked, 0) << Name(s) << " on " << Name(t);
        }
        std::printf("%s on %s: %ld %s\n", Name(s), Name(t), asked,
                    kind == Refusal::kAllocation ? "allocations" : "threads");
        if (HasFailure()) return;
      }
    }
  }
}

// A "ServoLoop" lock the user cannot open gives -1, and the log names the lock file and why.
TEST_F(ServoLoopRefusals, ALockThatCannotBeOpenedIsNamedInTheLogWithItsReason) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& runtime)> prepare;
    const char* reason;
  };
  const Case cases[] = {
      {"a folder in the lock file's place",
       [](const std::filesystem::path& r) { std::filesystem::create_directory(r / "ServoLoop.lock"); },
       "Is a directory"},
      {"a symbolic link in its place",
       [](const std::filesystem::path& r) {
         std::filesystem::create_symlink(r / "elsewhere", r / "ServoLoop.lock");
       },
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir runtime("runtime");
    config_.environment().Set("XDG_RUNTIME_DIR", runtime.path().string());
    c.prepare(runtime.path());
    AddDevice(Transport::k1394);
    ASSERT_GE(Call(Transport::k1394, Step::kOpen), 0);
    EXPECT_EQ(createServoLoop(), kServoLoopFailed);
    EXPECT_EQ(startServoLoop(ReadTick, &app_), kServoLoopNotCreated);
    CloseAll();
    const std::string log = DebugLogText(config_.configDir(), "Arm");  // closing the device closed it
    const std::string told = "The ServoLoop lock " + (runtime.path() / "ServoLoop.lock").string() +
                             " cannot be opened: " + c.reason;
    EXPECT_NE(log.find("Error creating mutex\n"), std::string::npos) << log;
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(runtime.path() / "elsewhere")) << "the link was followed";
    for (const auto& entry : std::filesystem::directory_iterator(config_.configDir())) {
      if (entry.path().filename().string().starts_with("TANDReL Log")) std::filesystem::remove(entry);
    }
  }
}

// A timing device lost before the start: the connection's -13 becomes the library's code for a
// servo timer that failed, -26, and nothing of the start stays.
TEST_F(ServoLoopRefusals, ALostTimingDeviceGivesTheLibrarysCode) {
  struct Case {
    const char* what;
    Transport transport;
    std::function<void()> lose;
  };
  const Case cases[] = {
      {"IEEE 1394 device removed", Transport::k1394,
       [this] { sim::Bus1394::Instance().RemoveDevice(device1394_); }},
      {"IEEE 1394 device no longer answering", Transport::k1394,
       [this] { device1394_->SetUnresponsive(true); }},
      {"parallel-port card removed", Transport::kParallelPort,
       [this] { sim::EppCards::Instance().RemoveCard(card_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddDevice(c.transport);
    ASSERT_TRUE(Prepare(c.transport, Step::kStart));
    c.lose();
    hang_.Arm(c.what);
    EXPECT_EQ(startServoLoop(ReadTick, &app_), kTandrelNotSupported);
    hang_.Disarm();
    EXPECT_FALSE(isServoLoopRunning());
    EXPECT_TRUE(LockFree());
    if (c.transport == Transport::k1394) {
      EXPECT_FALSE(device1394_->Streaming());
      device1394_->SetUnresponsive(false);
    }
    CloseAll();
  }
}

// A C++ application's servo callback, pre-callback or post-callback that throws (out of memory,
// say) ends no thread of the library: a throwing callback ends the loop as one that returns -1
// does, a throwing hook is passed over. The loop stops within a bound, its lock is free, and it
// starts again.
std::atomic<int> throwOnTick{-1};
int ThrowingTick(void* data) {
  auto* app = static_cast<Reader*>(data);
  const int tick = ++app->ticks;
  if (tick == throwOnTick.load()) throw std::bad_alloc();
  update_tandrel(app->handle);
  return 0;
}
void ThrowingHook(void*) { throw std::bad_alloc(); }

TEST_F(ServoLoopRefusals, AnApplicationFunctionThatThrowsLeavesTheLoopInOrder) {
  enum class Thrower { kCallback, kPreCallback, kPostCallback };
  struct Case {
    const char* what;
    Thrower thrower;
  };
  const Case cases[] = {{"the servo callback", Thrower::kCallback},
                        {"the pre-callback", Thrower::kPreCallback},
                        {"the post-callback", Thrower::kPostCallback}};
  AddDevice(Transport::k1394);
  ASSERT_TRUE(Prepare(Transport::k1394, Step::kStart));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_.ticks = 0;
    throwOnTick = c.thrower == Thrower::kCallback ? 3 : -1;
    setPreServoCallback(c.thrower == Thrower::kPreCallback ? &ThrowingHook : nullptr, nullptr);
    setPostServoCallback(c.thrower == Thrower::kPostCallback ? &ThrowingHook : nullptr, nullptr);
    hang_.Arm(std::string(c.what) + " throwing");
    ASSERT_EQ(startServoLoop(ThrowingTick, &app_), kServoLoopOK);
    if (c.thrower == Thrower::kCallback) {
      EXPECT_TRUE(WaitUntil([] { return !isServoLoopRunning(); })) << "the loop runs on";
      EXPECT_EQ(app_.ticks, 3);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return app_.ticks >= 5; })) << "no ticks";
    }
    stopServoLoop();
    hang_.Disarm();
    EXPECT_FALSE(isServoLoopRunning());
    EXPECT_TRUE(LockFree());
    setPreServoCallback(nullptr, nullptr);
    setPostServoCallback(nullptr, nullptr);
    // The loop starts again and ticks.
    throwOnTick = -1;
    const int ticksBefore = app_.ticks;
    ASSERT_EQ(startServoLoop(ThrowingTick, &app_), kServoLoopOK);
    EXPECT_TRUE(WaitUntil([&] { return app_.ticks >= ticksBefore + 3; })) << "no ticks after the restart";
    stopServoLoop();
  }
}

// The other entry points that allocate, on an open arm whose loop has run and stopped: each
// allocation they ask for is refused in turn; none lets an exception out or hangs, and the arm
// and the loop are as before (forces off: no arm driven).
TEST_F(ServoLoopRefusals, TheOtherEntryPointsThatAllocateGiveACodeWithoutMemory) {
  struct EntryPoint {
    const char* name;
    std::function<int(int handle)> call;
  };
  const std::string copied = (config_.configDir() / "copied").string();
  const std::string copy = (config_.configDir() / "copy").string();
  const EntryPoint entryPoints[] = {
      {"set_pinch_limits", [](int h) { return set_pinch_limits(h, 10, 200); }},
      {"update_calibration", [](int h) { return update_calibration(h); }},
      {"set_joint_angle_references",
       [](int h) {
         const float degrees[3] = {1.0f, 2.0f, 3.0f};
         return set_joint_angle_references(h, degrees);
       }},
      {"is_tandrel_reset_needed",
       [](int h) {
         int32_t list[20] = {};
         list[h] = 1;
         int32_t needed = 0;
         return is_tandrel_reset_needed(list, 20, &needed);
       }},
      {"disable_tandrel_forces", [](int h) { return disable_tandrel_forces(h); }},
      {"tandrel_reset", [](int h) { return tandrel_reset(h); }},
      {"CIOLibAPI::WritePinchParameters",
       [](int h) { return CIOLibAPI::m_TandrelArray[h]->WritePinchParameters("Arm") ? 0 : -1; }},
      {"CIOLibAPI::ReadPinchParameters",
       [](int h) { return CIOLibAPI::m_TandrelArray[h]->ReadPinchParameters("Arm") ? 0 : -1; }},
      {"setServoLoopRate", [](int) { return setServoLoopRate(1000); }},
      // How an opening keeps the debug log's backup (the opening catches what the platform
      // layer lets out).
      {"platform::CopyFile",
       [&copied, &copy](int) {
         try {
           return platform::CopyFile(copied, copy) ? 0 : -1;
         } catch (const std::bad_alloc&) {
           return static_cast<int>(kTandrelNoDevice);
         }
       }},
  };
  std::ofstream(copied) << std::string(40000, 'x');
  AddDevice(Transport::k1394);
  {
    std::ofstream config(config_.configDir() / "Arm.config", std::ios::app);
    config << "Extra6DOFOption=1\n";  // a pinch sensor, so that its limits are written
  }
  ASSERT_TRUE(Prepare(Transport::k1394, Step::kEnable));
  stopServoLoop();
  for (const EntryPoint& entry : entryPoints) {
    for (long n = 1;; ++n) {
      const std::string what = std::string(entry.name) + ", allocation " + std::to_string(n) + " refused";
      SCOPED_TRACE(what);
      const std::set<std::string> descriptors = OpenDescriptors();
      allocations = 0;
      refuseAt = n;
      hang_.Arm(what);
      countThisThread = true;
      counting = true;
      entry.call(app_.handle);
      counting = false;
      countThisThread = false;
      hang_.Disarm();
      refuseAt = 0;
      EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor is left open";
      EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);
      EXPECT_TRUE(CreatedNow());
      EXPECT_FALSE(isServoLoopRunning());
      EXPECT_TRUE(LockFree());
      EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 0);
      EXPECT_TRUE(WaitUntil([&] { return !Plant(Transport::k1394).AmplifiersActive(0); }, 5s));
      if (allocations.load() < n || HasFailure()) break;
    }
    std::printf("%s: %ld allocations\n", entry.name, allocations.load());
    if (HasFailure()) return;
  }
}

}  // namespace
