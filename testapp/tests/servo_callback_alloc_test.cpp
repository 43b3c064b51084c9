// The servo callback's own code allocates nothing, whichever branch its flags choose. The ticks
// run on a handle no device holds, so the count is the callback's, not the library's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "src/servo_context.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

// Replaces the global allocation functions of this executable to count while the ticks run.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(ServoCallback, AllocatesNothingInAnyBranch) {
  auto context = std::make_unique<testapp::ServoContext>();
  context->handle = 19;
  testapp::ServoFlags& f = context->flags;
  std::atomic<bool>* branches[] = {&f.boxActive,          &f.passivityActive,   &f.filtersActive,
                                   &f.frictionActive,     &f.capstanRefActive,  &f.capstanVerifyActive,
                                   &f.rateActive,         &f.encoderTestActive, &f.perfForcesActive,
                                   &f.frictionPerfActive, &f.testForcesCurrent};
  f.pinchActive = true;
  counting = true;
  for (std::atomic<bool>* flag : branches) {
    flag->store(true);
    context->mailbox.Post({testapp::DeviceAction::kEnableForces});
    context->mailbox.Post({testapp::DeviceAction::kSetPinchLimits, 1, 2});
    for (int tick = 0; tick < 50; ++tick) testapp::servoCallback(context.get());
    context->sendForceChecked = !context->sendForceChecked;
    for (int tick = 0; tick < 50; ++tick) testapp::servoCallback(context.get());
    flag->store(false);
  }
  for (int tick = 0; tick < 50; ++tick) testapp::servoCallback(context.get());  // the default branch
  context->errors.Record(-13);
  testapp::servoStopped(context.get());
  counting = false;
  EXPECT_EQ(allocations.load(), 0) << "allocations in the servo callback";
}

}  // namespace
