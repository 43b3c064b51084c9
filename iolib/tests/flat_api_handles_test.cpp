// The flat API's handles: every function refuses a bad handle with its own value and touches
// nothing, one name opened twice is one device, a closed handle is refused, and the texts the
// library reports about devices and itself.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "iolib/tandrel.h"
#include "support/api_open_sandbox.h"

namespace {

// The integer functions return this code as it stands and the float getters return it as -11.0,
// which is why the table below writes both forms.
constexpr int kBadHandle = -11;
// The result of an open that finds no configuration it may use: the tests expect it for an unknown
// name, for one of more than 127 characters, and for a prefixed name without a configuration of
// its own.
constexpr int kNotConfigured = -22;

// What a call hands back, as one comparable number: results and floats as they are, pointers
// as 0 (null) or 1.
using Call = std::function<double(int handle)>;

// Reduces a pointer result to a number, so that functions returning text or data fit the same
// column as the others. A refusal is a null pointer, so their expected value in the table is 0.
double Pointer(const void* p) { return p != nullptr ? 1.0 : 0.0; }

// Arrays every call may be given; none of them may change for a bad handle.
struct Scratch {
  float f[16];
  // Holds a 6 by 6 matrix, the size get_tandrel_jacobian fills.
  double d[36];
  int32_t i[6];
  int32_t j[6];
  // The out parameter of get_calibration_status, kept here so that a write through it shows up in
  // the comparison of the whole struct.
  int bits;
  _TANDREL_INFO_STRUCT info;
};
// Has static storage because the table's lambdas keep a reference to it after the function that
// built them has returned, and because the test fills and compares this same object.
Scratch scratch;

// One row of the table: the function's name for the failure message, a call with its other
// arguments already bound, and the value it must give for a bad handle.
struct BadHandleCase {
  const char* function;
  Call call;
  // A double represents the small integer codes and -11.0f exactly, so the test can compare with
  // plain equality and needs no tolerance.
  double refused;
};

// Builds the table with the handle as the one open argument. The refusal value follows the return
// type, -11, -11.0 or null, except for get_calibration_status and update_calibration, which refuse
// with 0. A new function that takes a handle needs a row here, since nothing checks that the list
// is complete.
std::vector<BadHandleCase> EveryHandleFunction() {
  // The lambdas that capture s refer to the static object behind it, not to this local name, so
  // they stay valid once the vector is returned.
  Scratch& s = scratch;
  return {
      {"disable_tandrel", [](int h) { return disable_tandrel(h); }, kBadHandle},
      {"enable_tandrel_forces", [](int h) { return enable_tandrel_forces(h); }, kBadHandle},
      {"enable_tandrel_forces_no_wait", [](int h) { return enable_tandrel_forces_no_wait(h); }, kBadHandle},
      {"disable_tandrel_forces", [](int h) { return disable_tandrel_forces(h); }, kBadHandle},
      {"disable_tandrel_forces_no_wait", [](int h) { return disable_tandrel_forces_no_wait(h); }, kBadHandle},
      {"is_tandrel_forces_enabled", [](int h) { return is_tandrel_forces_enabled(h); }, kBadHandle},
      {"tandrel_check_for_gimbal", [](int h) { return tandrel_check_for_gimbal(h); }, kBadHandle},
      {"tandrel_check_for_pinch", [](int h) { return tandrel_check_for_pinch(h); }, kBadHandle},
      {"tandrel_which_pinch", [](int h) { return tandrel_which_pinch(h); }, kBadHandle},
      {"get_tandrel_info", [&s](int h) { return get_tandrel_info(h, &s.info, sizeof s.info); }, kBadHandle},
      {"get_hardware_rev", [](int h) { return get_hardware_rev(h); }, kBadHandle},
      {"get_hardware_serial_number", [](int h) { return Pointer(get_hardware_serial_number(h)); }, 0},
      {"get_tandrel_model_type", [](int h) { return Pointer(get_tandrel_model_type(h)); }, 0},
      {"update_tandrel", [](int h) { return update_tandrel(h); }, kBadHandle},
      {"tandrel_status", [](int h) { return tandrel_status(h); }, kBadHandle},
      {"is_tandrel_reset_supported", [](int h) { return is_tandrel_reset_supported(h); }, kBadHandle},
      {"is_tandrel_inkwell_calibration_supported",
       [](int h) { return is_tandrel_inkwell_calibration_supported(h); }, kBadHandle},
      {"tandrel_reset", [](int h) { return tandrel_reset(h); }, kBadHandle},
      {"is_calibration_supported", [](int h) { return is_calibration_supported(h); }, kBadHandle},
      {"get_calibration_status", [&s](int h) { return get_calibration_status(h, &s.bits); }, 0},
      {"update_calibration", [](int h) { return update_calibration(h); }, 0},
      {"set_tandrel_max_velocity", [](int h) { return set_tandrel_max_velocity(h, 1.0f); }, kBadHandle},
      {"get_tandrel_max_velocity", [](int h) { return get_tandrel_max_velocity(h); }, -11.0},
      {"enable_tandrel_velocity_check", [](int h) { return enable_tandrel_velocity_check(h, 0); },
       kBadHandle},
      {"is_tandrel_velocity_check_enabled", [](int h) { return is_tandrel_velocity_check_enabled(h); },
       kBadHandle},
      {"zero_force_saturation", [](int h) { return zero_force_saturation(h); }, kBadHandle},
      {"truncate_force_saturation", [](int h) { return truncate_force_saturation(h); }, kBadHandle},
      {"is_force_saturation_enabled", [](int h) { return is_force_saturation_enabled(h); }, kBadHandle},
      {"enable_tandrel_force_check", [](int h) { return enable_tandrel_force_check(h, 0); }, kBadHandle},
      {"is_tandrel_force_check_enabled", [](int h) { return is_tandrel_force_check_enabled(h); }, kBadHandle},
      {"set_tandrel_ramp_forces_rate", [](int h) { return set_tandrel_ramp_forces_rate(h, 1.0f); },
       kBadHandle},
      {"get_tandrel_ramp_forces_rate", [](int h) { return get_tandrel_ramp_forces_rate(h); }, -11.0},
      {"enable_tandrel_ramp_forces", [](int h) { return enable_tandrel_ramp_forces(h, 0); }, kBadHandle},
      {"is_tandrel_ramp_forces_enabled", [](int h) { return is_tandrel_ramp_forces_enabled(h); }, kBadHandle},
      {"set_tandrel_force_kick_safety", [](int h) { return set_tandrel_force_kick_safety(h, 1.0f); },
       kBadHandle},
      {"get_tandrel_force_kick_safety", [](int h) { return get_tandrel_force_kick_safety(h); }, -11.0},
      {"enable_tandrel_force_kick_safety", [](int h) { return enable_tandrel_force_kick_safety(h, 1); },
       kBadHandle},
      {"is_tandrel_force_kick_safety_enabled", [](int h) { return is_tandrel_force_kick_safety_enabled(h); },
       kBadHandle},
      {"send_tandrel_force", [&s](int h) { return send_tandrel_force(h, s.f); }, kBadHandle},
      {"send_tandrel_force_6dof", [&s](int h) { return send_tandrel_force_6dof(h, s.f); }, kBadHandle},
      {"send_tandrel_joint_torques", [&s](int h) { return send_tandrel_joint_torques(h, s.f); }, kBadHandle},
      {"write_tandrel_joint_torques", [](int h) { return write_tandrel_joint_torques(h); }, kBadHandle},
      {"apply_encoders_sign", [&s](int h) { return apply_encoders_sign(h, s.i, s.j); }, kBadHandle},
      {"get_tandrel_pos", [&s](int h) { return get_tandrel_pos(h, s.f); }, kBadHandle},
      {"get_tandrel_vel", [&s](int h) { return get_tandrel_vel(h, s.f); }, kBadHandle},
      {"get_tandrel_vel_6dof", [&s](int h) { return get_tandrel_vel_6dof(h, s.f); }, kBadHandle},
      {"get_tandrel_inst_vel", [&s](int h) { return get_tandrel_inst_vel(h, s.f); }, kBadHandle},
      {"get_tandrel_inst_rate", [](int h) { return get_tandrel_inst_rate(h); }, -11.0},
      {"get_tandrel_rate", [](int h) { return get_tandrel_rate(h); }, -11.0},
      {"get_stylus_switch", [](int h) { return get_stylus_switch(h, 0); }, kBadHandle},
      {"get_stylus_presence", [](int h) { return get_stylus_presence(h); }, kBadHandle},
      {"get_inkwell_switch", [](int h) { return get_inkwell_switch(h); }, kBadHandle},
      {"get_tandrel_temp", [&s](int h) { return get_tandrel_temp(h, s.f); }, kBadHandle},
      {"get_tandrel_temp_normalized", [&s](int h) { return get_tandrel_temp_normalized(h, s.f); },
       kBadHandle},
      {"get_tandrel_temp_6dof", [&s](int h) { return get_tandrel_temp_6dof(h, s.f); }, kBadHandle},
      {"get_tandrel_temp_normalized_6dof", [&s](int h) { return get_tandrel_temp_normalized_6dof(h, s.f); },
       kBadHandle},
      {"get_tandrel_temp_advance", [&s](int h) { return get_tandrel_temp_advance(h, 2, s.f); }, kBadHandle},
      {"set_tandrel_temp_advance", [&s](int h) { return set_tandrel_temp_advance(h, 2, s.f); }, kBadHandle},
      {"get_stylus_matrix", [&s](int h) { return get_stylus_matrix(h, s.f); }, kBadHandle},
      {"get_tandrel_joint_angles", [&s](int h) { return get_tandrel_joint_angles(h, s.f); }, kBadHandle},
      {"get_tandrel_joint_vel", [&s](int h) { return get_tandrel_joint_vel(h, s.f); }, kBadHandle},
      {"get_tandrel_jacobian", [&s](int h) { return get_tandrel_jacobian(h, s.d); }, kBadHandle},
      {"get_tandrel_nominal_max_stiffness", [](int h) { return get_tandrel_nominal_max_stiffness(h); },
       -11.0},
      {"get_tandrel_nominal_max_damping", [](int h) { return get_tandrel_nominal_max_damping(h); }, -11.0},
      {"get_tandrel_nominal_max_force", [](int h) { return get_tandrel_nominal_max_force(h); }, -11.0},
      {"get_tandrel_nominal_max_continuous_force",
       [](int h) { return get_tandrel_nominal_max_continuous_force(h); }, -11.0},
      {"get_tandrel_nominal_max_torque_stiffness",
       [](int h) { return get_tandrel_nominal_max_torque_stiffness(h); }, -11.0},
      {"get_tandrel_nominal_max_torque_damping",
       [](int h) { return get_tandrel_nominal_max_torque_damping(h); }, -11.0},
      {"get_tandrel_nominal_max_torque_force", [](int h) { return get_tandrel_nominal_max_torque_force(h); },
       -11.0},
      {"get_tandrel_nominal_max_torque_continuous_force",
       [](int h) { return get_tandrel_nominal_max_torque_continuous_force(h); }, -11.0},
      {"override_status_light", [](int h) { return override_status_light(h, 1); }, kBadHandle},
      {"restore_status_light", [](int h) { return restore_status_light(h); }, kBadHandle},
      {"is_status_light_enabled", [](int h) { return is_status_light_enabled(h); }, kBadHandle},
      {"get_status_light", [](int h) { return get_status_light(h); }, kBadHandle},
      {"set_joint_angle_references", [&s](int h) { return set_joint_angle_references(h, s.f); }, kBadHandle},
      {"calc_joint_angles_from_enc", [&s](int h) { return calc_joint_angles_from_enc(h, s.i, s.f); },
       kBadHandle},
      {"calc_encoders_from_joint_angles",
       [&s](int h) { return calc_encoders_from_joint_angles(h, s.j, s.f); }, kBadHandle},
      {"calc_endpoint_from_joint", [&s](int h) { return calc_endpoint_from_joint(h, s.f, s.f + 6); },
       kBadHandle},
      {"get_encoder_values", [&s](int h) { return get_encoder_values(h, s.j); }, kBadHandle},
      {"get_pinch_value", [](int h) { return get_pinch_value(h); }, -11.0},
      {"set_pinch_limits", [](int h) { return set_pinch_limits(h, 0, 10); }, kBadHandle},
      {"is_pinch_calibrated", [](int h) { return is_pinch_calibrated(h); }, kBadHandle},
      {"command_motor_dac_values", [&s](int h) { return command_motor_dac_values(h, s.i); }, kBadHandle},
      {"get_last_motor_dac_values", [&s](int h) { return get_last_motor_dac_values(h, s.j); }, kBadHandle},
      {"command_motor_voltages", [&s](int h) { return command_motor_voltages(h, s.f, s.f + 6); }, kBadHandle},
      {"unfiltered_device_fault", [](int h) { return unfiltered_device_fault(h); }, kBadHandle},
      {"get_tandrel_encoders", [&s](int h) { return get_tandrel_encoders(h, s.f); }, kBadHandle},
      {"get_gimbal_encoders", [&s](int h) { return get_gimbal_encoders(h, s.f); }, kBadHandle},
      {"get_tandrel_encoders_6dof", [&s](int h) { return get_tandrel_encoders_6dof(h, s.f); }, kBadHandle},
      {"get_member_data", [](int h) { return Pointer(get_member_data(h)); }, 0},
      {"get_connection_data", [](int h) { return Pointer(get_connection_data(h)); }, 0},
      {"get_calibration_data", [](int h) { return Pointer(get_calibration_data(h)); }, 0},
  };
}

// Gives each test two configurations of the null model, so opening them needs no hardware. The
// tests count on starting with no device registered, since they expect the first open to return
// handle 0.
class FlatHandles : public ApiOpenSandbox {
 protected:
  FlatHandles() {
    // Written before "Other", which makes it the first configuration listed. The tests that open a
    // null or empty name expect this one, so the order of these two lines matters.
    WriteConfig("Arm", {"ModelType=NULL"});
    WriteConfig("Other", {"ModelType=NULL"});
    AllowNullDevice();
  }
  // Closes whatever a test left open, including after a failed assertion, so that the next test
  // finds its slots free. It runs before the base class's destructor, while the sandbox is still
  // in place.
  ~FlatHandles() override {
    // Results are ignored on purpose: a slot with no device refuses the call with -11 and nothing
    // else happens.
    for (int h = 0; h < kMaxTandrels; ++h) disable_tandrel(h);
  }
};

// Opens one device, then gives each function in the table six bad handles. After each call it
// checks the result and the scratch arrays, and at the end it checks that the open device, its
// registration and the count are as they were.
TEST_F(FlatHandles, EveryFunctionRefusesABadHandleAndTouchesNothing) {
  const int open = init_tandrel("Arm");
  ASSERT_EQ(open, 0);
  // Fetched directly so the record can be planted and compared without going through the functions
  // under test.
  CIOLibAPI* api = CIOLibAPI::m_TandrelArray[open];
  // The open device holds values no refused call may change.
  ASSERT_EQ(enable_tandrel_forces(open), 0);
  // Nonzero marks in two unrelated fields: a refused call that cleared or recomputed the record of
  // the open device would change them.
  api->m_DeviceData.jointAngle[1] = 0.5;
  api->m_DeviceData.dacValue[2] = 77;
  // A copy by value, taken after the marks are planted. From here until the comparison no call
  // uses the open handle, so the record has no reason to change.
  const _TANDREL_DEVICE_DATA before = api->m_DeviceData;

  // A byte pattern instead of zeros, so that a function which clears its output before checking
  // the handle is caught too. Read as a float, the bytes 0x3C3C3C3C give about 0.0115, so the
  // calls that take input see ordinary finite numbers.
  std::memset(&scratch, 0x3C, sizeof scratch);
  const Scratch untouched = scratch;
  // Only slot 0 is open, so 7 stands for a slot without a device. That is a different check from
  // the negative handles, which can't be an index at all.
  const int freeSlot = 7;
  // INT_MIN and INT_MAX are the ends of the handle's type, where arithmetic on the handle done
  // before the range check would overflow or reach far outside the array.
  for (const int handle : {-1, 20, freeSlot, INT_MIN, INT_MAX, 1000}) {
    for (const BadHandleCase& c : EveryHandleFunction()) {
      // EXPECT rather than ASSERT, so one wrong function doesn't hide the rest of the table.
      EXPECT_EQ(c.call(handle), c.refused) << c.function << "(" << handle << ")";
      // The scratch struct is not restored between calls. Once a function has written to it, the
      // rows after it fail as well, so the first name reported is the one that wrote.
      EXPECT_EQ(std::memcmp(&scratch, &untouched, sizeof scratch), 0)
          << c.function << "(" << handle << ") wrote";
    }
  }
  EXPECT_EQ(CIOLibAPI::m_TandrelArray[open], api);
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);
  // Compares the whole record byte by byte, which also covers fields that have no getter.
  EXPECT_EQ(std::memcmp(&api->m_DeviceData, &before, sizeof before), 0) << "the open device changed";
  // The good handle still works after all the refusals.
  EXPECT_EQ(disable_tandrel(open), 0);
}

// Follows one name through open, reopen, close and open again, with a second device beside it to
// show that slots and the count are kept per device.
TEST_F(FlatHandles, OneNameOpenedTwiceIsOneDevice) {
  const int first = init_tandrel("Arm");
  ASSERT_EQ(first, 0);
  // Kept so the second open can be checked for the same object; an equal handle alone would also
  // result if the slot had been closed and filled again.
  CIOLibAPI* api = CIOLibAPI::m_TandrelArray[first];
  EXPECT_EQ(init_tandrel("Arm"), first);
  EXPECT_EQ(CIOLibAPI::m_TandrelArray[first], api) << "nothing was opened again";
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);

  const int other = init_tandrel("Other");
  // The repeated open of "Arm" took no slot, so the second device gets 1 and not 2.
  EXPECT_EQ(other, 1);
  EXPECT_EQ(init_tandrel("Other"), other);

  // One disable closes the device for both callers; its handle is refused from then on.
  EXPECT_EQ(disable_tandrel(first), 0);
  // One function of each return kind follows, integer, float and pointer, since each reports the
  // closed handle in its own way.
  EXPECT_EQ(update_tandrel(first), kBadHandle);
  EXPECT_EQ(get_tandrel_max_velocity(first), -11.0f);
  EXPECT_EQ(get_tandrel_model_type(first), nullptr);
  // Closing twice is refused instead of counted twice. The one device left in the count below is
  // "Other".
  EXPECT_EQ(disable_tandrel(first), kBadHandle);
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);

  // The freed slot is the next open's.
  EXPECT_EQ(init_tandrel("Arm"), first);
  EXPECT_EQ(update_tandrel(first), 0);
}

// A refused open must not leave a half-registered object: the count stays 0 and the whole array is
// looked at, since a stray entry could sit in any slot.
TEST_F(FlatHandles, AFailedOpenLeavesNothingBehind) {
  EXPECT_EQ(init_tandrel("Missing"), kNotConfigured);
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 0);
  for (CIOLibAPI* p : CIOLibAPI::m_TandrelArray) EXPECT_EQ(p, nullptr);
}

// Two names that share their first 127 characters would open one configuration.
TEST_F(FlatHandles, ANameLongerThan127CharactersIsRefused) {
  // The longest name that is accepted. The refusals below use this name with a tail, so cutting
  // them at 127 characters would give exactly this configured name.
  const std::string name(127, 'n');
  WriteConfig(name, {"ModelType=NULL"});
  // 128 characters. If the name were shortened instead of refused, this would open the
  // 127-character configuration and return 0.
  EXPECT_EQ(init_tandrel((name + "t").c_str()), kNotConfigured);
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 0);
  const int handle = init_tandrel(name.c_str());
  ASSERT_EQ(handle, 0);
  // Shows that the name is stored in full, with none of its 127 characters lost.
  EXPECT_STREQ(CIOLibAPI::m_TandrelArray[handle]->m_DeviceName, name.c_str());
  // With the device open there is a second way to go wrong: a search among open devices that
  // compared only 127 characters would return handle 0 here.
  EXPECT_EQ(init_tandrel((name + "other tail").c_str()), kNotConfigured) << "also while the 127 are open";
  // Calls the class directly, so the refusal can't come from a check in the flat function alone.
  CIOLibAPI& own = NewApi();
  EXPECT_EQ(own.InitTandrel((name + "t").c_str()), kNotConfigured) << "the class refuses it too";
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);
}

TEST_F(FlatHandles, ANullOrEmptyNameOpensTheFirstConfiguration) {
  // Null is tried here with nothing open yet, so it has to choose a configuration and open it. The
  // empty string is tried in the next test, against a configuration that is already open.
  const int handle = init_tandrel(nullptr);
  ASSERT_EQ(handle, 0);
  EXPECT_STREQ(CIOLibAPI::m_TandrelArray[handle]->m_DeviceName, "Arm");
}

// "", a null name and the watchdog prefix name the configuration they open by another name:
// while it is open, they give its handle, and no second object drives the arm.
TEST_F(FlatHandles, EveryNameOfAnOpenConfigurationGivesItsHandle) {
  // The prefixed names have configurations of their own, and still they must lead to the handle of
  // "Arm". Without these two, they would be refused like "kvwdgOther" further down.
  WriteConfig("kvwdgArm", {"ModelType=NULL"});
  // The prefix with nothing after it, which leaves an empty name and so stands for the first
  // configuration, "Arm".
  WriteConfig("kvwdg", {"ModelType=NULL"});
  const int handle = init_tandrel("Arm");
  ASSERT_EQ(handle, 0);
  // The cast gives the null the same type as the strings. A bare nullptr has a type of its own,
  // and the braced list would not compile with two element types.
  for (const char* name : {"", static_cast<const char*>(nullptr), "kvwdgArm", "kvwdg"}) {
    // The message replaces a null name with a word, because streaming a null char pointer is
    // undefined.
    EXPECT_EQ(init_tandrel(name), handle) << (name != nullptr ? name : "null");
  }
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);
  EXPECT_EQ(init_tandrel("kvwdgOther"), kNotConfigured) << "a name with no configuration of its own";
  const int other = init_tandrel("Other");
  ASSERT_EQ(other, 1);
  // With two devices open, the empty name must still mean the first configuration listed, not the
  // device opened last.
  EXPECT_EQ(init_tandrel(""), handle) << "the first configuration listed";
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 2);
}

// Here the test creates the object itself and registers it through InitTandrel, instead of letting
// init_tandrel do so. The flat disable has to close the device and free the slot but must not
// delete the object.
TEST_F(FlatHandles, AHandleTheApplicationRegisteredIsDisabledButStaysItsOwn) {
  CIOLibAPI& own = NewApi();
  ASSERT_EQ(own.InitTandrel("Arm"), 0);
  EXPECT_EQ(update_tandrel(0), 0) << "the flat functions work on every registered object";
  EXPECT_EQ(disable_tandrel(0), 0);
  EXPECT_EQ(CIOLibAPI::m_TandrelArray[0], nullptr);
  EXPECT_EQ(own.m_Device, nullptr) << "closed";
  // Reads the object after the disable, so it relies on the object still being alive.
  EXPECT_STREQ(own.m_DeviceName, "Arm") << "and still there for its owner to delete";
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(FlatTexts, VersionAndVendorWhateverTheArgument) {
  // This test opens no device, so not even 0 is a usable handle here. The version is the library's
  // and must not depend on one.
  for (const int handle : {0, -1, 20, 5, INT_MIN}) {
    EXPECT_STREQ(get_library_version(handle), "5.1.9") << handle;
  }
  EXPECT_STREQ(get_vendor_string(), "Korvel Inc.");
  // An object that was never opened must report the version as well.
  CIOLibAPI api;
  EXPECT_STREQ(api.GetLibraryVersion(), "5.1.9");
}

// Sets model, link lengths and pinch type by hand on an object that is never opened, and checks
// which text they select.
TEST(FlatTexts, ModelTextsByModelLinksAndPinch) {
  struct Case {
    int32_t model;
    // Goes into both link lengths. For the Grandis models 139.7 selects "1.0", 209.55 selects
    // "1.5" (139.7 times 1.5) and 457.2 selects "3.0"; a length such as 300.0 matches no size and
    // gives the general text.
    double links;
    // Changes the text of the 6DOF models only: 1 adds the thumb-pad, 2 the scissors, and 0 or 3
    // add nothing. A Grandis A with pinch type 2 keeps its plain text.
    int32_t pinch;
    const char* text;
  };
  const Case cases[] = {
      {kModelGrandisA, 139.7, 0, "TANDREL Grandis 1.0"},
      {kModelGrandisA, 209.55, 0, "TANDREL Grandis 1.5"},
      {kModelGrandisA, 457.2, 2, "TANDREL Grandis 3.0"},
      {kModelGrandisA, 300.0, 0, "TANDREL Device"},
      {kModelTabla, 139.7, 0, "TANDREL Tabla"},
      {kModelGrandis6DOF, 457.2, 1, "TANDREL Grandis 3.0 6DOF with Thumb-pad"},
      {kModelGrandis6DOF, 457.2, 2, "TANDREL Grandis 3.0 6DOF with Scissors"},
      {kModelGrandis6DOF, 457.2, 0, "TANDREL Grandis 3.0 6DOF"},
      {kModelGrandis6DOF, 457.2, 3, "TANDREL Grandis 3.0 6DOF"},
      {kModelGrandis6DOF, 209.55, 1, "TANDREL Grandis 1.5 6DOF with Thumb-pad"},
      {kModelGrandis6DOF, 209.55, 2, "TANDREL Grandis 1.5 6DOF with Scissors"},
      {kModelGrandis6DOF, 209.55, 0, "TANDREL Grandis 1.5 6DOF"},
      {kModelGrandis6DOF, 139.7, 1, "TANDREL Device"},
      {kModelCorvo, 0.0, 0, "TANDREL Corvo"},
      {kModelUlmar, 0.0, 0, "TANDREL Ulmar"},
      {kModelNull, 139.7, 0, "Null TANDREL"},
      {kModel2DOF, 0.0, 0, "Halvern Controller"},
      {2, 139.7, 0, "TANDREL Device"},
      {0, 139.7, 0, "TANDREL Device"},
      {99, 139.7, 0, "TANDREL Device"},
  };
  // One object serves all the cases. That works because the loop sets each field the text depends
  // on, so no case inherits a value from the one before.
  CIOLibAPI api;
  for (const Case& c : cases) {
    api.m_DeviceData.modelType = c.model;
    api.m_DeviceData.linkLength[0] = api.m_DeviceData.linkLength[1] = c.links;
    api.m_DeviceData.pinchType = c.pinch;
    EXPECT_STREQ(api.GetTandrelModelType(), c.text)
        << "model " << c.model << ", links " << c.links << ", pinch " << c.pinch;
  }
  // Both links decide: a 1.5 shoulder with a 1.0 forearm is no known size.
  api.m_DeviceData.modelType = kModelGrandisA;
  api.m_DeviceData.linkLength[0] = 209.55;
  api.m_DeviceData.linkLength[1] = 139.7;
  EXPECT_STREQ(api.GetTandrelModelType(), "TANDREL Device");
}

}  // namespace
