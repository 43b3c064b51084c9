// The transport for each card type.
#include "connections/connection_factory.h"

#include "connections/epp_connection.h"
#include "connections/ieee1394_connection.h"
#include "connections/udp_connection.h"
#include "devaccess/tandrel_device.h"

namespace {

// Each transport's maker goes here when that transport is part of the library; until then its
// card type creates nothing and opening such a device fails with "unknown model or no memory".
const TransportMakers kBuiltInTransports = {
    /* epp        CEPPConnection        */ MakeEPPConnection,
    /* doubleEpp  CDoubleEPPConnection  */ MakeDoubleEPPConnection,
    /* ieee1394   C1394Connection       */ Make1394Connection,
    /* double1394 CDouble1394Connection */ MakeDouble1394Connection,
    /* udp        CUDPConnection3       */ MakeUDPConnection,
};

CIOConnection* Make(CIOConnection* (*maker)(ConnectionDescriptor*), ConnectionDescriptor* descriptor) {
  return maker != nullptr ? maker(descriptor) : nullptr;
}

}  // namespace

const TransportMakers& BuiltInTransports() { return kBuiltInTransports; }

CIOConnection* CreateConnection(_TANDREL_DEVICE_DATA* data, const TransportMakers& makers) {
  if (data == nullptr) return nullptr;
  ConnectionDescriptor* descriptor = &data->descriptor;
  CIOConnection* created = nullptr;
  switch (descriptor->cardType) {
    case kCardEPP:
      created = Make(makers.epp, descriptor);
      break;
    case kCardDoubleEPP:
      created = Make(makers.doubleEpp, descriptor);
      if (created != nullptr) created->armOption = data->pinchType;
      break;
    case kCard1394:
      if (data->modelType == kModelGrandis6DOF) {
        created = Make(makers.double1394, descriptor);
        if (created != nullptr) created->armOption = data->pinchType;
      } else {
        created = Make(makers.ieee1394, descriptor);
      }
      break;
    case kCardLAN:
      created = makers.udp != nullptr ? makers.udp(data) : nullptr;
      break;
    default:
      break;
  }
  return created;
}
