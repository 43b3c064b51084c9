// The parallel-port transfers of a servo tick allocate nothing, on either connection: this
// executable counts every allocation made while the transfers run against the simulated card.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "connections/epp_connection.h"
#include "devaccess/tandrel_device.h"
#include "sim/eppcard.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

// The replacements pair malloc with free, which the compiler cannot see through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#pragma GCC diagnostic pop

namespace {

constexpr int kTicks = 2000;

template <class Connection>
void ExpectTicksAllocateNothing(int cardType, int model) {
  sim::EppCards::Instance().RemoveAllCards();
  sim::EppCardOptions options;
  options.arm.modelType = model;
  ASSERT_NE(sim::EppCards::Instance().AddCard(options), nullptr);
  ConnectionDescriptor descriptor{};
  descriptor.cardType = cardType;
  Connection connection(&descriptor);
  ASSERT_EQ(connection.AllocateConnection(), kConnectionOK);
  ASSERT_EQ(connection.EnableAmplifiers(true), kConnectionOK);

  const uint16_t motor[3] = {0x8100, 0x7F00, 0x8000};
  int failures = 0;
  allocations = 0;
  counting = true;
  for (int tick = 0; tick < kTicks; ++tick) {
    failures += !connection.ReadWriteTandrelData(0, 0);
    failures += connection.CheckStatus() != kConnectionOK;
    connection.WriteDACValues(motor);
    connection.WriteSecondDACValues(motor);
    failures += !connection.ReadWriteTandrelData(1, 2);
  }
  counting = false;
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(allocations.load(), 0);
  connection.EnableAmplifiers(false);
  connection.DeleteConnection();
  sim::EppCards::Instance().RemoveAllCards();
}

// A Corvo arm: the simulated Tabla works out its flag sensors with lists of its own, which would
// count here though they are the hardware's, not the library's.
TEST(EppTransfers, OneArmAllocatesNothing) { ExpectTicksAllocateNothing<CEPPConnection>(kCardEPP, kModelCorvo); }

TEST(EppTransfers, TwoArmsAllocateNothing) {
  ExpectTicksAllocateNothing<CDoubleEPPConnection>(kCardDoubleEPP, kModelGrandis6DOF);
}

}  // namespace
