// What each model's constructor leaves in the device record, and how its axis map and signs
// reach the encoders and motors; the calibration style each model owns; the null device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/calibration.h"
#include "devices/corvo_device.h"
#include "devices/grandis_a_device.h"
#include "devices/null_device.h"
#include "devices/six_dof_device.h"
#include "devices/tabla_device.h"
#include "devices/two_dof_device.h"
#include "devices/ulmar_device.h"
#include "support/fake_connection.h"
#include "support/log_sandbox.h"
#include "testing/scoped_env.h"

namespace {

// Selects the branch in OwnsItsCalibrationStyle: kNone expects a null GetCalibration(), the other
// two expect the concrete calibration class, found with dynamic_cast.
enum class Calibration { kNone, kAutomatic, kInkwell };

using Maker = std::function<std::unique_ptr<CHapticDevice>(_TANDREL_DEVICE_DATA*, const char*)>;

// Turns a device type into a value, so that one runtime table can build every model through the
// same call. The lambda returns a pointer to the concrete type and Maker converts it to the base
// pointer.
template <class Device>
Maker MakerOf() {
  return [](_TANDREL_DEVICE_DATA* data, const char* name) { return std::make_unique<Device>(data, name); };
}

// One row per model. The arrays are indexed by joint, not by raw word: joint i takes raw word
// axisMap[i] and then applies sign i. Swapping two map entries therefore does not move the signs
// with them.
struct ModelCase {
  const char* name;
  int32_t model;
  Maker make;
  int32_t axisMap[6];
  int32_t encoderSign[6];
  int32_t motorSign[6];
  bool ownVoltageScale;  // 1.0 whatever KVX_MOTOR_VOLTAGE_SCALE says
  // Expected GetNumAxes(). The DAC test also uses it to set sixDof and to decide whether words for
  // the second board are expected.
  int axes;
  Calibration calibration;
  bool encodersUnmapped;  // the Ulmar reads its words as they come
};

// GrandisA and SixAxis share map and signs and differ in the axis count; Tabla and Ulmar share
// them too and differ in calibration and in how encoder words are read. A change to one row of
// such a pair does not imply the same change to the other.
const ModelCase kCases[] = {
    {"GrandisA",
     kModelGrandisA,
     MakerOf<CTandrelGrandisADevice>(),
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1},
     false,
     3,
     Calibration::kNone,
     false},
    {"Tabla",
     kModelTabla,
     MakerOf<CTandrelTablaDevice>(),
     {0, 1, 2, 3, 4, 5},
     {-1, -1, -1, 1, -1, 1},
     {1, 1, 1, 1, -1, 1},
     false,
     3,
     Calibration::kAutomatic,
     false},
    {"SixAxis",
     kModelGrandis6DOF,
     MakerOf<CTandrel6DOFDevice>(),
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1},
     false,
     6,
     Calibration::kNone,
     false},
    {"Corvo",
     kModelCorvo,
     MakerOf<CTandrelCorvoDevice>(),
     {0, 1, 2, 3, 4, 5},
     {-1, -1, 1, 1, -1, 1},
     {1, 1, -1, -1, 1, -1},
     true,
     3,
     Calibration::kInkwell,
     false},
    {"Ulmar",
     kModelUlmar,
     MakerOf<CTandrelUlmarDevice>(),
     {0, 1, 2, 3, 4, 5},
     {-1, -1, -1, 1, -1, 1},
     {1, 1, 1, 1, -1, 1},
     false,
     3,
     Calibration::kInkwell,
     true},
    {"Null",
     kModelNull,
     MakerOf<CTandrelNullDevice>(),
     {0, 1, 2, 3, 4, 5},
     {1, 1, 1, 1, 1, 1},
     {-1, -1, -1, 1, 1, 1},
     false,
     3,
     Calibration::kNone,
     false},
};

// Runs each test once per row of kCases on a fresh record and device. The device works on the
// record through a raw pointer, so data_ has to outlive device_.
class ModelDefaults : public LogSandbox, public testing::WithParamInterface<ModelCase> {
 protected:
  ModelDefaults() {
    // make_unique value-initialises the record, so map, signs and scale start at zero and the
    // values checked later must come from the device constructor.
    data_ = std::make_unique<_TANDREL_DEVICE_DATA>();
    data_->modelType = GetParam().model;
    data_->descriptor.cardType = kCard1394;
    data_->hasGimbal = 1;
    data_->gimbalFilterSize = 1;
    for (int i = 0; i < 6; ++i) {
      data_->reduction[i] = 1.0;
      data_->radiansPerCount[i] = 0.001;
    }
    device_ = GetParam().make(data_.get(), "Arm");
  }
  // Deleting a device can write its calibration file, so it goes here, while the record and the
  // sandbox base still exist.
  ~ModelDefaults() override { device_.reset(); }

  // Gives the device a scripted connection with a second board. The device takes the pointer over,
  // so callers use the returned one for scripting and never delete it. EXPECT is used because
  // ASSERT needs a function returning void.
  FakeConnection* Attach() {
    auto* fake = new FakeConnection(&data_->descriptor);
    fake->secondArm = true;
    EXPECT_EQ(device_->AttachConnection(fake), 0);
    return fake;
  }

  // As a member it is initialised before the constructor body runs, so the variable is already set
  // when the device is made. Moving the device's creation into an initialiser above this member
  // would lose the expected 0.5.
  testsupport::ScopedEnv voltageScale_{"KVX_MOTOR_VOLTAGE_SCALE", "0.5"};
  std::unique_ptr<_TANDREL_DEVICE_DATA> data_;
  std::unique_ptr<CHapticDevice> device_;
};

TEST_P(ModelDefaults, ConstructorWritesTheModelsMapSignsAndScale) {
  const ModelCase& c = GetParam();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(data_->axisMap[i], c.axisMap[i]) << "axis map " << i;
    EXPECT_EQ(data_->encoderSign[i], c.encoderSign[i]) << "encoder sign " << i;
    EXPECT_EQ(data_->motorSign[i], c.motorSign[i]) << "motor sign " << i;
  }
  // Both values are exact in binary, so plain equality works. The environment says 0.5, which
  // makes a model that ignores it stand out with 1.0.
  EXPECT_EQ(data_->motorVoltageScale, c.ownVoltageScale ? 1.0 : 0.5);
  EXPECT_EQ(device_->GetNumAxes(), c.axes);
  EXPECT_EQ(device_->connection, nullptr);
  EXPECT_STREQ(device_->name, "Arm");
}

TEST_P(ModelDefaults, OwnsItsCalibrationStyle) {
  const ModelCase& c = GetParam();
  // This pointer belongs to the present device_ and is dead after the first reset() below; after
  // that it is not used again.
  CTandrelCalibration* calibration = device_->GetCalibration();
  switch (c.calibration) {
    case Calibration::kNone:
      EXPECT_EQ(calibration, nullptr);
      break;
    case Calibration::kAutomatic:
      ASSERT_NE(dynamic_cast<CTandrelAutoCalibration*>(calibration), nullptr);
      break;
    case Calibration::kInkwell: {
      auto* inkwell = dynamic_cast<CTandrelInkwellCalibration*>(calibration);
      ASSERT_NE(inkwell, nullptr);
      // Two rows use the inkwell style, each with its own position table, so whatever is not the
      // Corvo here is the Ulmar.
      const int16_t* expected = c.model == kModelCorvo ? CTandrelCorvoDevice::kInkwellPosition
                                                       : CTandrelUlmarDevice::kInkwellPosition;
      for (int i = 0; i < 6; ++i) EXPECT_EQ(inkwell->inkwellPosition[i], expected[i]) << i;
      break;
    }
  }
  if (calibration != nullptr) {
    EXPECT_EQ(calibration->device, device_.get());
    EXPECT_STREQ(calibration->deviceName, "Arm");
    const std::filesystem::path file = configDir() / "TANDReL Calibration (Arm)";
    // Deleting a device that calibrated nothing writes no calibration file: it has nothing to
    // say that the file (here: none) does not.
    device_.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
    // One that found an offset writes it as it is deleted.
    device_ = c.make(data_.get(), "Arm");
    // The new device has a calibration object of its own, so it must be fetched again.
    CTandrelCalibration* found = device_->GetCalibration();
    ASSERT_NE(found, nullptr);
    // Offset, velocity and found flag are set by hand for axis 0, standing for a finished
    // calibration without any motion.
    found->newOffset[0] = 321;
    found->newVelocity[0] = 12;
    found->offsetFound[0] = 1;
    // The write happens during deletion, so the file can be checked only after this. The fixture's
    // destructor then finds device_ empty and does nothing.
    device_.reset();
    ASSERT_TRUE(std::filesystem::exists(file));
    // Index 0 appears in the file as number 1, and the value is followed by a space before the
    // line end. Searching for this one line leaves the rest of the file free to change.
    EXPECT_NE(ReadText(file).find("Velocity1 12 \n"), std::string::npos) << ReadText(file);
  }
}

TEST_P(ModelDefaults, AxisMapAndSignsReachTheEncoders) {
  const ModelCase& c = GetParam();
  FakeConnection* fake = Attach();
  // The magnitudes all differ and the signs are mixed, so a swapped word or a lost sign cannot
  // give the expected result by accident.
  const int16_t axes[3] = {101, -202, 303};
  const int16_t gimbal[3] = {404, -505, 0x1606};  // bit 12 of the last word is digital input 3
  fake->PushImage(FakeConnection::Image({axes[0], axes[1], axes[2]}, {gimbal[0], gimbal[1], gimbal[2]}));
  // The read goes through the connection itself, which makes the pushed image current; GetEncoders
  // then works from it.
  ASSERT_EQ(fake->ReadWriteTandrelData(0, 0), true);
  // 7 is none of the raw words, so an entry that was never written is recognisable.
  int16_t out[6] = {7, 7, 7, 7, 7, 7};
  ASSERT_EQ(device_->GetEncoders(out), 0);
  if (c.model == kModelNull) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], 7) << "the null device reads nothing";
    return;
  }
  const int16_t raw[6] = {axes[0], axes[1], axes[2], gimbal[0], gimbal[1], gimbal[2]};
  for (int i = 0; i < 6; ++i) {
    int16_t expected;
    if (c.encodersUnmapped) {
      // The Ulmar drops the digital input bits from the last word: 0x1606 becomes 0x0606, or 1542.
      // The other words pass without map or sign.
      expected = i == 5 ? static_cast<int16_t>(raw[5] & 0x0FFF) : raw[i];
    } else {
      // For GrandisA, joint 1 takes raw word 2 and sign -1, so 303 becomes -303; joint 2 takes raw
      // word 1, so -202 becomes 202. The last word is not masked on these models, so 0x1606 counts
      // in full.
      expected = static_cast<int16_t>(raw[c.axisMap[i]] * c.encoderSign[i]);
    }
    EXPECT_EQ(out[i], expected) << "word " << i;
  }
}

TEST_P(ModelDefaults, AxisMapAndMotorSignsReachTheDacs) {
  const ModelCase& c = GetParam();
  FakeConnection* fake = Attach();
  data_->sixDof = c.axes == 6 ? 1 : 0;
  // Words on both sides of the midpoint 0x8000, the midpoint itself and both ends of the range, so
  // that mirroring is tried where it is special.
  const uint16_t words[6] = {0x9000, 0x7000, 0xA000, 0x0000, 0x8000, 0xFFFF};
  ASSERT_EQ(device_->WriteDACWords(words), 0);
  uint16_t sent[6];
  for (int i = 0; i < 3; ++i) {
    sent[i] = fake->motorValues[i];
    sent[3 + i] = fake->secondMotorValues[i];
  }
  if (c.model == kModelNull) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sent[i], 0x8000) << "the null device drives nothing";
    return;
  }
  for (int i = 0; i < c.axes; ++i) {
    // The map picks the word and the sign of the motor, not of the word, decides on mirroring.
    // Corvo motor 2 turns 0xA000 into 0x6000; on the six-axis arm motor 3 turns 0x0000 into 0xFFFF
    // and motor 5 turns 0xFFFF into 0x0001.
    uint16_t expected = words[c.axisMap[i]];
    // Mirrored torque; full negative torque has no mirror word and becomes full positive.
    if (c.motorSign[i] < 0) expected = expected == 0 ? 0xFFFF : static_cast<uint16_t>(-expected);
    EXPECT_EQ(sent[i], expected) << "motor " << i;
  }
  if (c.axes == 3) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fake->secondMotorValues[i], 0x8000) << "no second board";
  }
}

TEST_P(ModelDefaults, OnlyTheInkwellArmsRestartTheRamp) {
  const ModelCase& c = GetParam();
  FakeConnection* fake = Attach();
  // Digital inputs 0 and 3 both read 0, every other input too.
  StoreImage(fake->image, FakeConnection::Image({0, 0, 0}, {0, 0, 0}, FakeConnection::kDefaultStatus));
  // The inkwell models restart when both inputs read 0; the other models must answer false for
  // both images.
  const bool restarts = c.model == kModelCorvo || c.model == kModelUlmar;
  EXPECT_EQ(device_->IsRampRestartNeeded(), restarts);
  // Bit 12 of the last gimbal word raises input 3, while input 0 comes from the status argument,
  // so both arguments change together.
  StoreImage(fake->image, FakeConnection::Image({0, 0, 0}, {0, 0, 0x1000}, 0x40));
  EXPECT_FALSE(device_->IsRampRestartNeeded()) << "inputs 0 and 3 read 1";
}

// The row name becomes the last part of the test name, as in
// Models/ModelDefaults.OwnsItsCalibrationStyle/Corvo. GoogleTest accepts only letters, digits and
// underscores there, and names must be unique.
INSTANTIATE_TEST_SUITE_P(Models, ModelDefaults, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                           return std::string(info.param.name);
                         });

// Stands apart from kCases because this model leaves entries 2 to 5 of map and signs alone, while
// the table test compares all six.
class TwoAxisDefaults : public testing::Test {};

TEST_F(TwoAxisDefaults, WritesOnlyItsTwoAxes) {
  ::setenv("KVX_MOTOR_VOLTAGE_SCALE", "0.5", 1);
  auto data = std::make_unique<_TANDREL_DEVICE_DATA>();
  for (int i = 0; i < 6; ++i) {
    // 9 is neither an axis index nor a sign, so any entry still holding it was not touched by the
    // constructor.
    data->axisMap[i] = 9;
    data->encoderSign[i] = 9;
    data->motorSign[i] = 9;
  }
  // Constructed while the variable says 0.5, so the scale of 1.0 checked below shows that this
  // model does not take it from the environment.
  CTandrel2DOFDevice device(data.get(), "Controller");
  ::unsetenv("KVX_MOTOR_VOLTAGE_SCALE");
  const int32_t axisMap[6] = {0, 1, 9, 9, 9, 9};
  const int32_t encoderSign[6] = {-1, 1, 9, 9, 9, 9};
  const int32_t motorSign[6] = {1, 1, 9, 9, 9, 9};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(data->axisMap[i], axisMap[i]) << i;
    EXPECT_EQ(data->encoderSign[i], encoderSign[i]) << i;
    EXPECT_EQ(data->motorSign[i], motorSign[i]) << i;
  }
  EXPECT_EQ(data->motorVoltageScale, 1.0);
  EXPECT_EQ(device.GetNumAxes(), 2);
  EXPECT_EQ(device.GetCalibration(), nullptr);
  EXPECT_EQ(device.referenceTaken, 0u);
}

// Unlike in ModelDefaults no connection is attached, so the operations under test have to work
// with a null connection.
class NullDevice : public testing::Test {
 protected:
  NullDevice() : data_(std::make_unique<_TANDREL_DEVICE_DATA>()) {
    data_->modelType = kModelNull;
    data_->descriptor.cardType = kCard1394;
    device_ = std::make_unique<CTandrelNullDevice>(data_.get(), "Null");
  }
  std::unique_ptr<_TANDREL_DEVICE_DATA> data_;
  std::unique_ptr<CTandrelNullDevice> device_;
};

TEST_F(NullDevice, NeverCreatesAConnectionAndEveryOperationSucceeds) {
  // Any card type: the null device has no hardware to reach.
  for (int32_t card :
       {int32_t{kCardEPP}, int32_t{kCard1394}, int32_t{kCardNull}, int32_t{kCardLAN}, int32_t{42}}) {
    // The card type is changed on the existing device, so each CreateConnection() call meets a
    // different value in the record; 42 is there as a number without a named constant.
    data_->descriptor.cardType = card;
    EXPECT_EQ(device_->CreateConnection(), 0) << card;
    EXPECT_EQ(device_->connection, nullptr) << card;
  }
  EXPECT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(device_->ReadWriteTandrelData(1, 2), 0);
  EXPECT_EQ(device_->ResetEncoders(), 0);
  EXPECT_EQ(device_->WaitForDeviceReady(true), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(device_->GetStylusSwitch(i), 0);
  const double degrees[3] = {1.0, 2.0, 3.0};
  EXPECT_EQ(device_->SetAngleOffsets(degrees), 0);
  EXPECT_EQ(device_->UpdateState(), 0);
  EXPECT_EQ(device_->GetIOConnection(), nullptr);
}

TEST_F(NullDevice, HasNoMotorsToOverheat) {
  ThermalState& t = data_->thermal;
  t.ambient = 26.0;
  for (int i = 0; i < 6; ++i) {
    // Far above the maximum of 100 and the ambient 26, so a thermal step or a temperature check
    // that did run would have something to act on.
    t.copperTemp[i] = 500.0;
    t.maxTemperature[i] = 100.0;
  }
  data_->dacValue[0] = 30000;
  EXPECT_EQ(device_->UpdateThermalModel(), 0);
  EXPECT_EQ(t.copperTemp[0], 500.0) << "no thermal step ran";
  // With checking enabled and the copper 400 degrees over its maximum, the write must still
  // succeed and leave the latch at 0.
  data_->tempCheckEnabled = 1;
  EXPECT_EQ(device_->WriteMotorDACValues(), 0);
  EXPECT_EQ(data_->overTempLatched, 0);
}

}  // namespace
