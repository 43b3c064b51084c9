// The parallel-port cards of the process.
#include <algorithm>

#include "sim/eppcard.h"
#include "sim/simulation_file.h"

namespace sim {
namespace {

constexpr int kPorts = 4;

// Needs the finished arm, because a two-arm plant fills both slots and may only be placed at slot
// 0. `error` may be null.
bool ValidPlacement(const EppCardOptions& options, const ArmPlant& arm, std::string* error) {
  if (options.port < 0 || options.port >= kPorts) {
    if (error) *error = "parallel-port index outside 0..3";
    return false;
  }
  if (options.slot < 0 || options.slot > 1 || (arm.Arms() == 2 && options.slot != 0)) {
    if (error) *error = "arm slot outside 0..1 (an arm with two arms takes slot 0 and 1)";
    return false;
  }
  return true;
}

}  // namespace

EppCards& EppCards::Instance() {
  // Never destroyed: timer threads that still run while the process exits keep valid cards.
  static EppCards* cards = new EppCards();
  return *cards;
}

// A device whose arm cannot be made or placed is left out without a message. No lock is needed, as
// no other thread can reach the object until Instance returns.
EppCards::EppCards() {
  for (const DeviceSpec* spec : ProcessSimulation().OnBus(BusKind::kEpp)) {
    EppCardOptions options;
    options.port = spec->port;
    options.arm.modelType = spec->modelType;
    options.arm.workspace = spec->workspace;
    options.arm.pose = spec->pose;
    options.arm.revision = spec->revision;
    options.arm.handHolding = spec->handHolding;
    auto arm = ArmPlant::Create(options.arm);
    // The file's reader has refused duplicate ports already.
    if (arm && ValidPlacement(options, *arm, nullptr))
      cards_.push_back(std::make_shared<EppCard>(options, std::move(arm)));
  }
}

std::shared_ptr<EppCard> EppCards::AddCard(const EppCardOptions& options, std::string* error) {
  auto arm = ArmPlant::Create(options.arm, error);
  if (!arm || !ValidPlacement(options, *arm, error)) return nullptr;
  // The port search and the insertion share one lock, so two threads adding cards cannot both take
  // the same port. The arm is built before it, keeping that work out of the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::any_of(cards_.begin(), cards_.end(),
                  [&](const auto& card) { return card->Port() == options.port; })) {
    if (error) *error = "another card has port " + std::to_string(options.port);
    return nullptr;
  }
  auto card = std::make_shared<EppCard>(options, std::move(arm));
  cards_.push_back(card);
  return card;
}

// Of two threads removing the same card only one finds it and gets true. Holders of the pointer
// keep a valid object, whose requests then fail with an I/O error.
bool EppCards::RemoveCard(const std::shared_ptr<EppCard>& card) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(cards_.begin(), cards_.end(), card);
    if (it == cards_.end()) return false;
    cards_.erase(it);
  }
  // Outside the list's lock: stopping the timer waits for its thread.
  card->Detach();
  return true;
}

void EppCards::RemoveAllCards() {
  std::vector<std::shared_ptr<EppCard>> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empties the list in one step, so lookups find no card while the timers are being stopped.
    removed.swap(cards_);
  }
  for (const auto& card : removed) card->Detach();
}

// The shared pointer keeps the card alive for the caller even if it is removed right afterwards.
std::shared_ptr<EppCard> EppCards::CardOnPort(int port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& card : cards_)
    if (card->Port() == port) return card;
  return nullptr;
}

// Returns a snapshot, which callers can walk without holding the list's lock.
std::vector<std::shared_ptr<EppCard>> EppCards::Cards() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cards_;
}

}  // namespace sim
