/*
 * Prepares a simulated arm for a sweep: AddTabla rests it at the start pose and writes its
 * configuration, then Sweep sets it moving along a timed path.
 */
#include "support/tabla.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "devaccess/tandrel_device.h"

namespace testapp_test {

std::shared_ptr<sim::EppCard> AddTabla(const Sandbox& sandbox, int revision) {
  sim::EppCardOptions options;
  options.port = 0;
  options.arm.modelType = kModelTabla;
  options.arm.revision = static_cast<uint8_t>(revision);
  std::string error;
  auto card = sim::EppCards::Instance().AddCard(options, &error);
  EXPECT_NE(card, nullptr) << error;
  if (card == nullptr) return card;
  sim::ArmPlant& arm = card->Arm();
  arm.SetEncoderOffsets({900, -700, 400, 0, 0, 0});
  arm.SetPose(arm.PoseForChannelCounts(kSweepStart));
  // Read after SetPose, so the hand is anchored at the start pose.
  arm.SetHandAnchor(arm.GetPose());
  sandbox.WriteConfig("Tabla", "ModelType=P\nCardType=EPP\nEPPDevice=0\n");
  return card;
}

void Sweep(sim::EppCard& card) {
  card.SetArmPacedByExchanges(true);
  sim::ArmPlant& arm = card.Arm();
  const sim::Pose from = arm.PoseForChannelCounts(kSweepStart);
  const sim::Pose to = arm.PoseForChannelCounts(kSweepEnd);
  // Axis 0 goes from -7000 to 7000 counts by time 3.0 and is back at 6.0.
  arm.FollowPath({{0.0, from}, {3.0, to}, {6.0, from}});
}

}  // namespace testapp_test
