// Where a pairing stands, between the dialog timer's ticks: whether one runs, its ticks and
// their end by timeout on either page, and the network page's last pairing, which the firmware
// load needs (the host it paired with and the key it got).
#pragma once

#include <QString>
#include <cstdint>

namespace configutil {

// Attempts of a pairing from the Hardware page and ticks of one from the network page.
inline constexpr int kHardwarePairingTicks = 19;
inline constexpr int kLanPairingTicks = 20;

class PairingState {
 public:
  // A pairing starts with no tick counted.
  void Start();
  // No pairing runs (a page entered or left; a running one ends without a message).
  void Stop();

  // Hardware page: the step after an attempt that did not pair. `progress` is the bar's value;
  // `timedOut` when that was the last attempt (the pairing has ended then).
  struct HardwareStep {
    int progress = 0;
    bool timedOut = false;
  };
  HardwareStep HardwareAttemptFailed();
  // Hardware page: the attempt paired.
  void HardwarePaired() { pairingActive = false; }

  // Network page: one tick. `attempt` false when the pairing has timed out (end it with
  // EndLan(false)); otherwise `progress` is the bar's value before the attempt.
  struct LanStep {
    int progress = 0;
    bool attempt = false;
  };
  LanStep LanTick();
  // The network page's pairing ended; when `paired`, the firmware load may go to `host` with `key`.
  void EndLan(bool paired, const QString& host, const uint8_t (&key)[16]);
  // A pairing from either page gave `host` the key `key`: the device takes no other now, so a
  // load to it signs with this one.
  void Paired(const QString& host, const uint8_t (&key)[16]);
  // Whether a firmware load may go to `host`: the network page's last pairing was with it.
  bool MayLoadFirmware(const QString& host) const { return lanPaired && host == loadHost; }

  bool pairingActive = false;
  int pairingTicks = 0;
  bool lanPaired = false;
  QString loadHost;
  uint8_t loadKey[16] = {};
};

}  // namespace configutil
