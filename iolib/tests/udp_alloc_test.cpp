// The Ethernet connection's per-tick work allocates nothing: the servo thread's transfers, and
// the communication thread's ticks with their tagged commands and checked replies, against the
// simulated device on loopback. OpenSSL's allocations are counted too (its allocator is
// replaced before its first use), since the tag is computed on every packet.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "support/allocation_counter.h"

#include <cstring>
#include <memory>
#include <string>

#include "connections/udp_connection.h"
#include "devaccess/tandrel_device.h"
#include "platform/sync.h"
#include "sim/netdevice.h"
#include "testing/loopback_device.h"

using namespace allocation_counter;

namespace {

// These hooks count OpenSSL's allocations in the same counter as the program's own, and one test
// runs servo ticks over loopback and expects that counter to stay at zero. Counting is limited to
// marked threads: the test marks itself, and an observer marks the communication thread from its
// callbacks. Setup and teardown stay outside the counted span.
void* CountedMalloc(size_t size, const char*, int) {
  if (counting.load(std::memory_order_relaxed) &&
      (!onlyMarkedThreads.load(std::memory_order_relaxed) || countThisThread))
    allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}
void* CountedRealloc(void* p, size_t size, const char* file, int line) {
  // A null pointer makes this a plain allocation, counted once by CountedMalloc.
  if (p == nullptr) return CountedMalloc(size, file, line);
  if (counting.load(std::memory_order_relaxed) &&
      (!onlyMarkedThreads.load(std::memory_order_relaxed) || countThisThread))
    allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, size);
}
void CountedFree(void* p, const char*, int) { std::free(p); }

// Runs during static initialization, ahead of the tests, because OpenSSL refuses new memory
// functions once it has allocated. All three are replaced together so that memory is obtained and
// freed by the same allocator.
const bool kOpenSslCounted = CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) == 1;

// Marks the communication thread for the counter from inside it.
class MarkThread final : public CommUDPThread::Observer {
 public:
  // Callbacks run on the communication thread, so the flag set here is that thread's. Its work
  // before the first callback is not counted.
  void CommandSent(uint8_t, int64_t) override { countThisThread = true; }
  void ReplyAccepted(const ReplyRecord&, int64_t) override { countThisThread = true; }
};

constexpr int kTicks = 2000;
const std::array<uint8_t, 16> kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};

TEST(UdpTransfers, TicksAllocateNothing) {
  ASSERT_TRUE(kOpenSslCounted) << "OpenSSL allocated before the counter was put in place";
  std::string error;
  auto device = testsupport::StartLoopbackDevice(kModelCorvo, kKey, &error, "ET3000");
  ASSERT_NE(device, nullptr) << error;

  auto data = std::make_unique<_TANDREL_DEVICE_DATA>();
  data->modelType = kModelCorvo;
  data->descriptor.cardType = kCardLAN;
  data->velocityFilter.flags = 1;
  std::memcpy(data->descriptor.safetyKey, kKey.data(), 16);
  const platform::SocketAddressV4 address =
      platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), device->ServicePort());
  std::memcpy(&data->descriptor.deviceAddress, &address, sizeof address);
  CUDPConnection3 connection(data.get());
  connection.model = kModelCorvo;
  ASSERT_EQ(connection.AllocateConnection(), kConnectionOK);
  MarkThread mark;
  connection.comm->observer = &mark;
  const platform::EventHandle event = platform::CreateEventHandle(true, false);
  ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
  std::shared_ptr<platform::Event> tick = platform::EventFromHandle(event);

  const uint16_t motor[3] = {0x8100, 0x7F00, 0x8000};
  // The thread filter and this thread's mark are set before counting starts, so no unmarked thread
  // is counted in between. Counting is also the first thing switched off.
  onlyMarkedThreads = true;
  countThisThread = true;
  allocations = 0;
  counting = true;
  for (int i = 0; i < kTicks; ++i) {
    // A wait that times out after 100 ms is not an error here; the received count checked after
    // the loop shows whether ticks did real work.
    tick->Wait(100);
    tick->Reset();
    connection.ReadWriteTandrelData(0, 0);
    connection.CheckStatus();
    connection.WriteDACValues(motor);
    connection.ReadWriteTandrelData(1, 2);
  }
  counting = false;
  countThisThread = false;
  onlyMarkedThreads = false;
  EXPECT_EQ(allocations.load(), 0);
  // Without this check a dead link would also pass with zero allocations.
  EXPECT_GT(connection.receivedCount, kTicks / 2) << "the ticks did exchange packets";

  // The thread is stopped before the observer is detached, since it may call mark until it ends,
  // and mark is destroyed before the connection.
  ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK);
  connection.comm->observer = nullptr;
  platform::CloseEventHandle(event);
}

}  // namespace
