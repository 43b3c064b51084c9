// What the dialog's network pages reach outside the program, so that tests hand in their own:
// the clock of the firmware records' deadline, the host lookup of the firmware load and the ARP
// request of the IP-conflict check.
#pragma once

#include "platform/arp.h"
#include "platform/clock.h"
#include "platform/host_lookup.h"

namespace configutil {

struct NetworkSeams {
  platform::Clock* clock = &platform::SystemClock();
  platform::HostLookup* hostLookup = &platform::SystemHostLookup();
  platform::ArpRequester* arp = &platform::SystemArpRequester();
};

}  // namespace configutil
