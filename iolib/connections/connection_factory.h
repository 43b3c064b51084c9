#pragma once
// Creates the transport for a device's card type. Each transport supplies its maker to the
// table in connection_factory.cpp; a card type whose maker is absent creates nothing.
#include "connections/haptic_connection.h"
#include "iolib/device_data.h"

struct TransportMakers {
  CIOConnection* (*epp)(ConnectionDescriptor* descriptor);         // card 1
  CIOConnection* (*doubleEpp)(ConnectionDescriptor* descriptor);   // card 2
  CIOConnection* (*ieee1394)(ConnectionDescriptor* descriptor);    // card 3
  CIOConnection* (*double1394)(ConnectionDescriptor* descriptor);  // card 3, six-axis arm
  CIOConnection* (*udp)(_TANDREL_DEVICE_DATA* data);               // card 5, whole record
};

// The transports built into the library.
const TransportMakers& BuiltInTransports();

// A new, unopened connection for data->descriptor.cardType (the two-arm classes get the
// configuration's pinchType as armOption); null for any other card type, a transport that is
// not built, or no memory. The caller owns it.
CIOConnection* CreateConnection(_TANDREL_DEVICE_DATA* data,
                                const TransportMakers& makers = BuiltInTransports());
