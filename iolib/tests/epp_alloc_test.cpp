// The parallel-port transfers of a servo tick allocate nothing, on either connection: this
// executable counts every allocation made while the transfers run against the simulated card.
#include <gtest/gtest.h>

#include "support/allocation_counter.h"

#include <atomic>

#include "connections/epp_connection.h"
#include "devaccess/tandrel_device.h"
#include "sim/eppcard.h"

using namespace allocation_counter;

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
TEST(EppTransfers, OneArmAllocatesNothing) {
  ExpectTicksAllocateNothing<CEPPConnection>(kCardEPP, kModelCorvo);
}

TEST(EppTransfers, TwoArmsAllocateNothing) {
  ExpectTicksAllocateNothing<CDoubleEPPConnection>(kCardDoubleEPP, kModelGrandis6DOF);
}

}  // namespace
