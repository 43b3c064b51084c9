// The troubleshooting window's IP-conflict check: an ARP request for the device's address, and
// the hardware address that answered against the one the device itself reported.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/arp.h"

namespace configutil {

struct IpConflictCheck {
  QStringList log;       // lines for trbl_logger, in order
  bool checked = false;  // false: the MAC text was refused or there was no address; nothing else happened
  QString returnedMac;   // for trbl_ret_mac_address: empty unless this request gave one
  bool conflict = false;
  QString buttonText;
  QString buttonStyle;
};

inline constexpr const char* kConflictIdleStyle = "* { background-color: rgb(240,240,240) }";
// The log line when the last poll found no address for the device.
inline constexpr const char* kNoAddressText =
    "There is no IP address to check: the eTandrel did not answer the configuration poll. ";

// `ipText` and `macText` are the fields trbl_et_ip_address and trbl_et_mac_address.
IpConflictCheck DetectIpConflict(const QString& ipText, const QString& macText, platform::ArpRequester& arp);

// The line naming an ARP error code (empty for codes without a name).
QString ArpErrorName(uint32_t code);

}  // namespace configutil
