/*
 * Counts the ticks of a pairing, turning them into a progress value or a timeout, and keeps the
 * host and key of the network page's last success. Start must come first, since both step methods
 * count on from pairingTicks.
 */
#include "src/pairing_state.h"

#include <cstring>

namespace configutil {

void PairingState::Start() {
  pairingTicks = 0;
  pairingActive = true;
}

void PairingState::Stop() {
  pairingTicks = 0;
  pairingActive = false;
}

PairingState::HardwareStep PairingState::HardwareAttemptFailed() {
  HardwareStep step;
  step.progress = 100 - 5 * pairingTicks;
  ++pairingTicks;
  if (pairingTicks > kHardwarePairingTicks) {
    pairingActive = false;
    step.timedOut = true;
  }
  return step;
}

PairingState::LanStep PairingState::LanTick() {
  LanStep step;
  ++pairingTicks;
  if (pairingTicks < kLanPairingTicks) {
    // Tick 1 gives 95 and tick 19 gives 5; tick 20 makes no attempt and leaves pairingActive set
    // until EndLan.
    step.progress = 95 - 5 * (pairingTicks - 1);
    step.attempt = true;
  }
  return step;
}

void PairingState::EndLan(bool paired, const QString& host, const uint8_t (&key)[16]) {
  Stop();
  lanPaired = paired;
  // A failure leaves the old host and key in place; lanPaired alone then bars the firmware load.
  if (paired) {
    loadHost = host;
    std::memcpy(loadKey, key, sizeof loadKey);
  }
}

void PairingState::Paired(const QString& host, const uint8_t (&key)[16]) {
  if (host == loadHost) std::memcpy(loadKey, key, sizeof loadKey);
}

}  // namespace configutil
