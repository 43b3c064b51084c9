// The transport for each card type, and how a device opens and owns its connection.
#include <gtest/gtest.h>

#include <memory>

#include "connections/connection_factory.h"
#include "devaccess/tandrel_device.h"
#include "devices/tandrel_3dof_device.h"
#include "support/fake_connection.h"

namespace {

// Records which maker ran; each makes a fake connection.
struct MakerLog {
  // Null means that no maker has run. Both statics are shared by the makers and outlive a case, so
  // a test must clear them before each call or it would see the previous case's values.
  static inline const char* last = nullptr;
  static inline _TANDREL_DEVICE_DATA* record = nullptr;
};

// Making the name a template argument gives each transport its own plain function, which fits a
// function pointer.
template <const char* Name>
CIOConnection* MakeFake(ConnectionDescriptor* descriptor) {
  MakerLog::last = Name;
  return new FakeConnection(descriptor);
}

// Named arrays are needed here because a string literal cannot be a template argument.
constexpr char kEpp[] = "epp";
constexpr char kDoubleEpp[] = "doubleEpp";
constexpr char k1394[] = "1394";
constexpr char kDouble1394[] = "double1394";

// This maker takes the whole record instead of its descriptor, and keeps the pointer so that the
// test can compare it with the record passed in.
CIOConnection* MakeUdp(_TANDREL_DEVICE_DATA* data) {
  MakerLog::last = "udp";
  MakerLog::record = data;
  return new FakeConnection(&data->descriptor);
}

// The entries are positional, so they must follow the field order of TransportMakers. Swapping two
// with the same signature would still compile and pick the wrong transport.
const TransportMakers kFakeMakers = {&MakeFake<kEpp>, &MakeFake<kDoubleEpp>, &MakeFake<k1394>,
                                     &MakeFake<kDouble1394>, &MakeUdp};

TEST(ConnectionFactory, CardTypePicksTheTransport) {
  struct Case {
    int32_t cardType;
    int32_t model;
    const char* maker;  // null: nothing is created
    int32_t armOption;
  };
  // A 1394 card does not settle the transport by itself: the six-axis model gets the double one,
  // Corvo the single one. Card type 6 matches no transport.
  const Case cases[] = {
      {kCardEPP, kModelGrandisA, kEpp, 0},
      {kCardDoubleEPP, kModelGrandis6DOF, kDoubleEpp, 2},  // armOption = pinchType
      {kCard1394, kModelGrandis6DOF, kDouble1394, 2},
      {kCard1394, kModelCorvo, k1394, 0},
      {kCardLAN, kModelCorvo, "udp", 0},
      {kCardNull, kModelGrandisA, nullptr, 0},
      {kCardNone, kModelGrandisA, nullptr, 0},
      {6, kModelGrandisA, nullptr, 0},
  };
  for (const Case& c : cases) {
    auto data = std::make_unique<_TANDREL_DEVICE_DATA>();
    data->descriptor.cardType = c.cardType;
    data->modelType = c.model;
    // Set to 2 in every case, so the expected 0 for the single transports shows that pinchType is
    // not handed on to them.
    data->pinchType = 2;
    MakerLog::last = nullptr;
    MakerLog::record = nullptr;
    // Declared after the record so that it is destroyed first, since the connection points at the
    // record's descriptor.
    std::unique_ptr<CIOConnection> created(CreateConnection(data.get(), kFakeMakers));
    SCOPED_TRACE(testing::Message() << "card " << c.cardType << " model " << c.model);
    if (c.maker == nullptr) {
      EXPECT_EQ(created, nullptr);
      EXPECT_EQ(MakerLog::last, nullptr);
      continue;
    }
    ASSERT_NE(created, nullptr);
    EXPECT_STREQ(MakerLog::last, c.maker);
    EXPECT_EQ(created->descriptor, &data->descriptor);
    EXPECT_EQ(created->armOption, c.armOption);
    if (c.cardType == kCardLAN) {
      EXPECT_EQ(MakerLog::record, data.get()) << "the network connection gets the record";
    }
  }
}

// Value initialization leaves every maker null. The factory must test the pointer before calling
// it and return null for a known card.
TEST(ConnectionFactory, TransportNotBuiltCreatesNothing) {
  const TransportMakers none{};
  for (int32_t card : {kCardEPP, kCardDoubleEPP, kCard1394, kCardLAN}) {
    auto data = std::make_unique<_TANDREL_DEVICE_DATA>();
    data->descriptor.cardType = card;
    EXPECT_EQ(CreateConnection(data.get(), none), nullptr) << "card " << card;
  }
}

TEST(ConnectionFactory, DeviceFailsCleanlyWithoutATransport) {
  const TransportMakers& built = BuiltInTransports();
  struct Case {
    int32_t cardType;
    bool built;
  };
  // Which transports exist depends on the build, so the built ones are skipped. The null card is
  // marked false, which keeps at least one case running in every build.
  const Case cases[] = {{kCardEPP, built.epp != nullptr},
                        {kCardDoubleEPP, built.doubleEpp != nullptr},
                        {kCard1394, built.ieee1394 != nullptr},
                        {kCardNull, false},
                        {kCardLAN, built.udp != nullptr}};
  for (const Case& c : cases) {
    if (c.built) continue;  // exercised by that transport's own tests
    auto data = std::make_unique<_TANDREL_DEVICE_DATA>();
    data->modelType = kModelGrandisA;
    data->descriptor.cardType = c.cardType;
    CTandrel3DOFDevice device(data.get(), "Arm");
    EXPECT_EQ(device.CreateConnection(), -8) << "card " << c.cardType;
    EXPECT_EQ(device.connection, nullptr);
    // The code for a missing connection depends on the card type: -31 for 1394 and -28 for the
    // others.
    EXPECT_EQ(device.ReadWriteTandrelData(0, 0), c.cardType == kCard1394 ? -31 : -28)
        << "no connection: cannot communicate";
  }
}

// The null model needs no transport, so creation succeeds with 0 and a null pointer. The same null
// card on kModelGrandisA gives -8.
TEST(DeviceConnection, NullDeviceHasNone) {
  auto data = std::make_unique<_TANDREL_DEVICE_DATA>();
  data->modelType = kModelNull;
  data->descriptor.cardType = kCardNull;
  CTandrel3DOFDevice device(data.get(), "Null");
  EXPECT_EQ(device.CreateConnection(), 0);
  EXPECT_EQ(device.connection, nullptr);
  EXPECT_EQ(device.GetIOConnection(), nullptr);
}

TEST(DeviceConnection, AttachOpensMapsAndOwns) {
  auto data = std::make_unique<_TANDREL_DEVICE_DATA>();
  data->modelType = kModelTabla;
  data->descriptor.cardType = kCard1394;
  // Lives outside the inner scope because it is read after the device, and the fake with it, is
  // gone.
  bool destroyed = false;
  {
    CTandrel3DOFDevice device(data.get(), "Arm");
    auto* fake = new FakeConnection(&data->descriptor);
    fake->destroyedFlag = &destroyed;
    EXPECT_EQ(device.AttachConnection(fake), 0);
    EXPECT_EQ(fake->model, kModelTabla);
    EXPECT_EQ(fake->allocations, 1);
    EXPECT_EQ(device.GetConnection(), fake);
    EXPECT_EQ(device.GetHapticConnection(), fake);
    EXPECT_EQ(device.GetIOConnection(), fake);
    EXPECT_EQ(device.AttachConnection(nullptr), -8);
  }
  EXPECT_TRUE(destroyed) << "the device deletes its connection";

  // An open failure is mapped; the device keeps the connection until it is destroyed.
  data->descriptor.channel = 2;
  CTandrel3DOFDevice device(data.get(), "Arm");
  auto* fake = new FakeConnection(&data->descriptor);
  EXPECT_EQ(device.AttachConnection(fake), -3);
  EXPECT_EQ(device.connection, fake);
  // The fake opens on channel 0 but not on channel 2, so this lets the replacement succeed.
  data->descriptor.channel = 0;
  EXPECT_EQ(device.AttachConnection(new FakeConnection(&data->descriptor)), 0)
      << "a new connection replaces the old one";
  device.DestroyConnection();
  EXPECT_EQ(device.connection, nullptr);
}

}  // namespace
