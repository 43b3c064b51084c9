// A process that exits, or unloads the library, while its servo loop runs: the loop is stopped
// (its post-callback runs) and its thread ended before the objects it uses are deleted.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devaccess/tandrel_device.h"
#include "iolib/servo_loop.h"
#include "support/servo_loop_rig.h"
#include "support/timer_device.h"

namespace {

using namespace std::chrono_literals;

struct Application {
  int reportTo = -1;  // the post-callback writes 'p' here
  std::atomic<int> calls{0};
};

int Tick(void* data) {
  ++static_cast<Application*>(data)->calls;
  return 0;
}

void Post(void* data) { (void)!write(static_cast<Application*>(data)->reportTo, "p", 1); }

char ReadReport(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : '?';
}

TEST(ServoLoopUnload, ExitingWhileTheLoopRunsStopsTheLoopFirst) {
  ServoLoopRig rig;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    // The default tick source over a device that ticks: the loop uses the load-time objects.
    CallRecord record;
    TimerDevice device("t", kCard1394, 0, 0, &record);
    device.ticking = true;
    Application app;
    app.reportTo = report[1];
    setPostServoCallback(Post, &app);
    const bool running = createServoLoop() == 0 && startServoLoop(Tick, &app) == 0 &&
                         WaitUntil([&] { return app.calls >= 20; });
    if (!running) _exit(2);
    std::exit(0);  // the device and the application stay alive: exit destroys no local object
  }
  close(report[1]);
  EXPECT_EQ(WaitForExit(child, 20s), 0) << "a clean exit, without hanging";
  EXPECT_EQ(ReadReport(report[0]), 'p') << "the loop was stopped at exit";
  close(report[0]);
}

// The shared library itself, loaded and unloaded at run time.
TEST(ServoLoopUnload, UnloadingTheLibraryWhileTheLoopRunsStopsTheLoopFirst) {
  const std::filesystem::path library =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libTandrelIoLib42.so";
  if (!std::filesystem::exists(library)) GTEST_SKIP() << library << " is not built";
  ServoLoopRig rig;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // In a child, so that the library's copy of the loop is the only one that ever runs there.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) _exit(2);
    auto create = reinterpret_cast<int (*)()>(dlsym(handle, "createServoLoop"));
    auto start = reinterpret_cast<int (*)(ServoLoopCallback, void*)>(dlsym(handle, "startServoLoop"));
    auto setTimer = reinterpret_cast<int (*)(ServoLoopTimer*)>(dlsym(handle, "setServoLoopTimer"));
    auto setPost = reinterpret_cast<void (*)(ServoLoopHook, void*)>(dlsym(handle, "setPostServoCallback"));
    if (!create || !start || !setTimer || !setPost) _exit(3);
    TestTickSource source;
    Application app;
    app.reportTo = report[1];
    setPost(Post, &app);
    const bool running = setTimer(&source) == 0 && create() == 0 && start(Tick, &app) == 0 &&
                         WaitUntil([&] { return app.calls >= 20; });
    if (!running) _exit(4);
    if (dlclose(handle) != 0) _exit(5);
    // Really unloaded (nothing pins it in memory), and its code is gone: a loop still ticking
    // would call it and crash the process.
    if (dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) _exit(6);
    const int calls = app.calls;
    std::this_thread::sleep_for(50ms);
    if (app.calls != calls) _exit(7);
    std::exit(0);
  }
  close(report[1]);
  EXPECT_EQ(WaitForExit(child, 20s), 0)
      << "2 no library, 3 missing names, 4 no loop, 5 dlclose failed, 6 still loaded after dlclose, "
         "7 ticks after the unload";
  EXPECT_EQ(ReadReport(report[0]), 'p') << "the loop was stopped at unload";
  close(report[0]);
}

}  // namespace
