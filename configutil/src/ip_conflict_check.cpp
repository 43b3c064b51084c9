// The IP-conflict check.
#include "src/ip_conflict_check.h"

#include "platform/socket.h"

namespace configutil {

// Each name begins with a space and stands in parentheses. DetectIpConflict logs it as a line of
// its own after the numeric code, so a code without a name leaves an empty line there.
QString ArpErrorName(uint32_t code) {
  switch (code) {
    case 31:
      return " (ERROR_GEN_FAILURE)";
    case 67:
      return " (ERROR_BAD_NET_NAME)";
    case 87:
      return " (ERROR_INVALID_PARAMETER)";
    case 111:
      return " (ERROR_BUFFER_OVERFLOW)";
    case 1168:
      return " (ERROR_NOT_FOUND)";
    case 1784:
      return " (ERROR_INVALID_USER_BUFFER)";
    default:
      return QString();
  }
}

IpConflictCheck DetectIpConflict(const QString& ipText, const QString& macText, platform::ArpRequester& arp) {
  IpConflictCheck check;
  check.log << "==================================";
  QString compact = macText;
  compact.remove(':');
  // Only the count of characters is tested, not that they are hex digits: "00:11:22:AA:BB:CC" has
  // 17 characters and 12 once the colons are gone.
  if (compact.size() != 12) {
    check.log << "Please enter valid Mac address for the eTandrel. ";
    return check;
  }
  // A device that did not answer the poll has no address here: asking for none (or for another
  // device's) would judge the wrong device.
  if (ipText.trimmed().isEmpty()) {
    check.log << QString(kNoAddressText);
    return check;
  }
  check.checked = true;
  check.log << "Sending ARP request for IP address: " + ipText;

  uint32_t destination = 0;
  uint8_t bytes[8] = {};
  // Goes in as the number of address bytes wanted and comes back as the number received, which is
  // why it is tested again after the call.
  uint32_t length = platform::kHardwareAddressLength;
  const QByteArray ip = ipText.trimmed().toLatin1();
  // A text that does not parse sends no request; it takes the same error path below with
  // kArpInvalidParameter.
  const uint32_t error = platform::ParseIpv4Address(ip.constData(), &destination)
                             ? arp.SendArp(destination, 0, bytes, &length)
                             : platform::kArpInvalidParameter;
  if (error != 0) {
    check.log << QString::asprintf("Error: SendArp failed with error: %u", error);
    check.log << ArpErrorName(error);
  } else if (length > 0) {
    QStringList pairs;
    // Bounded by the buffer as well as by the returned length, so a larger length cannot read past
    // the 8 bytes.
    for (uint32_t i = 0; i < length && i < sizeof bytes; ++i) pairs << QString::asprintf("%02X", bytes[i]);
    check.returnedMac = pairs.join(':');
    check.log << "SendArp completed successfully and returned a valid Mac Address.";
    check.log << "Mac Address of the following ip is : " + check.returnedMac;
  } else {
    check.log << "Warning: SendArp completed successfully, but returned length 0";
  }

  // returnedMac was built with %02X and colons, so the typed text is raised to upper case first:
  // "00:1a" has to compare equal to "00:1A".
  check.conflict = macText.toUpper() != check.returnedMac;
  if (!check.conflict) {
    check.log << "No IP conflict detected. ";
    check.buttonText = "No Conflict! Click to restart test.";
    check.buttonStyle = "* { background-color: rgb(100,200,100) }";
  } else {
    check.log << "IP conflict detected. Please power cycle the Tandrel to reset the IP address.";
    check.buttonText = "Conflict Detected! Click to restart test.";
    check.buttonStyle = "* { background-color: rgb(200,150,150) }";
  }
  return check;
}

}  // namespace configutil
