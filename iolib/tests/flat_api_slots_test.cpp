// Every one of the device API object's 90 operations called on an open device, through the flat
// function that forwards to it where there is one: on the null device opened by name, and on a
// Corvo arm of the simulated IEEE 1394 bus, opened by name over the IEEE 1394 connection and
// again over a scripted connection.
//
// The operations fall in two tables: those that act (their result codes per device), and the
// getters, which must hand out what the device record holds (the record is seeded with values
// no placeholder would return). Together the tables name every slot once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/iolib_api.h"
#include "devaccess/ieee1394_lookup.h"
#include "devaccess/tandrel_device.h"
#include "iolib/tandrel.h"
#include "sim/bus1394.h"
#include "support/api_open_sandbox.h"

namespace {

// The status light operations give this on all the devices tested here, although the device is
// open.
constexpr int kNoConnection = -10;
// What setting the servo rate returns on the scripted connection, which has no servo timer.
constexpr int kNotSupported = -26;
// The simulated device carries this serial number, and the "Corvo" configuration repeats it as
// text to find that device. Change both together.
constexpr uint32_t kCorvoSerial = 4242;

// An open device as the two tables see it. The handle serves the flat functions, and the two flags
// choose the expected result.
struct Device {
  const char* kind;
  int handle;
  // The object behind the handle, for operations without a flat function, such as slots 76 to 79,
  // 84 and 85. It is null when an open by name failed, so the tests assert it before use.
  CIOLibAPI* api;
  // True for both ways of opening the arm; ieee1394 tells them apart.
  bool corvo;
  bool ieee1394;  // the library's own IEEE 1394 connection, not the scripted one
};

// An operation and what it returns on each device.
struct Operation {
  // The operation's position among the 90. RunEverySlot collects these numbers to prove that none
  // is left out, so a wrong number here shows up as a missing slot.
  int slot;
  const char* what;
  // Returns a double so that codes, statuses and float readings share one column. A call with
  // output arrays checks them itself and returns 99 when they are wrong, which keeps a good result
  // code from hiding a bad output.
  std::function<double(const Device&)> call;
  double onNull;
  double onCorvo;
  // Left empty, it means the same result as onCorvo. Setting the servo rate is one case that needs
  // it: -26 on the scripted connection, 0 over IEEE 1394.
  std::optional<double> onCorvo1394 = std::nullopt;  // where the IEEE 1394 connection differs
};

// A getter and the check that it handed out the seeded record.
struct Getter {
  int slot;
  const char* what;
  // Makes its own assertions and returns nothing, because a getter's output may be text, a matrix
  // or several values.
  std::function<void(const Device&)> check;
};

// The operations, in slot order. They run in this order on one device, so forces are on for
// the commands (slot 2 enables them, slot 3 checks the disable and enables them again) and the
// device is disabled last (slot 1).
std::vector<Operation> Operations() {
  // Some slots are moved so that a query follows the call whose effect it reads: 26 reads the
  // state left by 24 before 25 changes it, 54 reads back the limits set by 55, and 85 writes the
  // pinch parameters before 84 reads them.
  return {
      {2, "enable_tandrel_forces", [](const Device& d) { return enable_tandrel_forces(d.handle); }, 0, 0},
      {3, "disable_tandrel_forces",
       [](const Device& d) {
         const int result = disable_tandrel_forces(d.handle);
         // Sampled before the forces come back on in the next line; later it would read the wrong
         // state.
         const bool off = is_tandrel_forces_enabled(d.handle) == 0;
         enable_tandrel_forces_no_wait(d.handle);
         return off ? result : 99;
       },
       0, 0},
      {12, "update_tandrel", [](const Device& d) { return update_tandrel(d.handle); }, 0, 0},
      {13, "tandrel_status", [](const Device& d) { return tandrel_status(d.handle); }, 0, 0},
      {14, "is_tandrel_reset_supported", [](const Device& d) { return is_tandrel_reset_supported(d.handle); },
       0, 0},
      {15, "is_tandrel_inkwell_calibration_supported",
       [](const Device& d) { return is_tandrel_inkwell_calibration_supported(d.handle); }, 0, 1},
      {16, "tandrel_reset", [](const Device& d) { return tandrel_reset(d.handle); }, 0, 0},
      {17, "is_calibration_supported", [](const Device& d) { return is_calibration_supported(d.handle); }, 0,
       1},
      {18, "get_calibration_status",
       [](const Device& d) {
         // Only the return value is compared. For this function 1 is the good answer, as 0 is what
         // it gives for a bad handle.
         int bits = -1;
         return get_calibration_status(d.handle, &bits);
       },
       1, 1},
      // Every model's offset update reports 1, which the operation hands on.
      {19, "update_calibration", [](const Device& d) { return update_calibration(d.handle); }, 1, 1},
      {20, "set_tandrel_max_velocity",
       [](const Device& d) { return set_tandrel_max_velocity(d.handle, 900.0f); }, 0, 0},
      {21, "get_tandrel_max_velocity", [](const Device& d) { return get_tandrel_max_velocity(d.handle); },
       900, 900},
      {22, "enable_tandrel_velocity_check",
       [](const Device& d) { return enable_tandrel_velocity_check(d.handle, 0); }, 0, 0},
      {23, "is_tandrel_velocity_check_enabled",
       [](const Device& d) {
         // Reads what slot 22 left, which should be off, then turns the check on again and packs
         // both readings into one number: 0 * 10 + 1 = 1. Had the check stayed on, the result
         // would be 11.
         const int off = is_tandrel_velocity_check_enabled(d.handle);
         enable_tandrel_velocity_check(d.handle, 1);
         return off * 10 + is_tandrel_velocity_check_enabled(d.handle);
       },
       1, 1},
      {24, "zero_force_saturation", [](const Device& d) { return zero_force_saturation(d.handle); }, 0, 0},
      {26, "is_force_saturation_enabled",
       [](const Device& d) { return is_force_saturation_enabled(d.handle); }, 0, 0},
      {25, "truncate_force_saturation", [](const Device& d) { return truncate_force_saturation(d.handle); },
       0, 0},
      {27, "enable_tandrel_force_check",
       [](const Device& d) { return enable_tandrel_force_check(d.handle, 1); }, 0, 0},
      {28, "is_tandrel_force_check_enabled",
       [](const Device& d) { return is_tandrel_force_check_enabled(d.handle); }, 1, 1},
      {29, "set_tandrel_ramp_forces_rate",
       [](const Device& d) { return set_tandrel_ramp_forces_rate(d.handle, 0.25f); }, 0, 0},
      {30, "get_tandrel_ramp_forces_rate",
       [](const Device& d) { return get_tandrel_ramp_forces_rate(d.handle); }, 0.25, 0.25},
      {31, "enable_tandrel_ramp_forces",
       [](const Device& d) { return enable_tandrel_ramp_forces(d.handle, 1); }, 0, 0},
      {32, "is_tandrel_ramp_forces_enabled",
       [](const Device& d) { return is_tandrel_ramp_forces_enabled(d.handle); }, 1, 1},
      {33, "set_tandrel_force_kick_safety",
       [](const Device& d) { return set_tandrel_force_kick_safety(d.handle, 3.0f); }, 0, 0},
      {34, "get_tandrel_force_kick_safety",
       [](const Device& d) { return get_tandrel_force_kick_safety(d.handle); }, 3, 3},
      {35, "enable_tandrel_force_kick_safety",
       [](const Device& d) { return enable_tandrel_force_kick_safety(d.handle, 0); }, 0, 0},
      {36, "is_tandrel_force_kick_safety_enabled",
       [](const Device& d) { return is_tandrel_force_kick_safety_enabled(d.handle); }, 0, 0},
      {37, "send_tandrel_force",
       [](const Device& d) {
         // Zero force: the point is that the command is accepted with forces enabled, without
         // asking the arm to push.
         const float force[3] = {};
         return send_tandrel_force(d.handle, force);
       },
       0, 0},
      {38, "send_tandrel_force_6dof",
       [](const Device& d) {
         const float force[6] = {};
         return send_tandrel_force_6dof(d.handle, force);
       },
       0, 0},
      {39, "send_tandrel_joint_torques",
       [](const Device& d) {
         const float torques[6] = {};
         return send_tandrel_joint_torques(d.handle, torques);
       },
       0, 0},
      {40, "apply_encoders_sign",
       [](const Device& d) {
         // No input is zero, so a nonzero out[0] shows that the output was written. Its sign isn't
         // checked, because that depends on the model.
         const int32_t in[6] = {1, 2, 3, 4, 5, 6};
         int32_t out[6] = {};
         const int result = apply_encoders_sign(d.handle, in, out);
         return result == 0 && out[0] != 0 ? 0 : 99;
       },
       0, 0},
      {50, "get_tandrel_temp",
       [](const Device& d) {
         // Starts at zero, so a positive first temperature can only have come from the call.
         float t[3] = {};
         return get_tandrel_temp(d.handle, t) == 0 && t[0] > 0.0f ? 0 : 99;
       },
       0, 0},
      {51, "get_tandrel_temp_normalized",
       [](const Device& d) {
         // Starts at -1 because 0 is a valid normalized temperature; a start at 0 would look the
         // same as a written result.
         float t[3] = {-1, -1, -1};
         return get_tandrel_temp_normalized(d.handle, t) == 0 && t[0] >= 0.0f ? 0 : 99;
       },
       0, 0},
      {52, "get_tandrel_temp_6dof",
       [](const Device& d) {
         float t[6] = {};
         return get_tandrel_temp_6dof(d.handle, t) == 0 && t[0] > 0.0f ? 0 : 99;
       },
       0, 0},
      {53, "get_tandrel_temp_normalized_6dof",
       [](const Device& d) {
         float t[6] = {-1, -1, -1, -1, -1, -1};
         return get_tandrel_temp_normalized_6dof(d.handle, t) == 0 && t[0] >= 0.0f ? 0 : 99;
       },
       0, 0},
      {55, "set_tandrel_temp_advance",
       [](const Device& d) {
         // Six different limits, so that reading back a neighbouring axis would show. Slot 54
         // comes next and expects limits[1], which is 112.
         const float limits[6] = {111, 112, 113, 114, 115, 116};
         return set_tandrel_temp_advance(d.handle, 2, limits);
       },
       0, 0},
      {54, "get_tandrel_temp_advance",
       [](const Device& d) {
         // Uses the same selector, 2, as the set before it. A failed read gives 99, which is none
         // of the limits written.
         float limits[6] = {};
         return get_tandrel_temp_advance(d.handle, 2, limits) == 0 ? limits[1] : 99;
       },
       112, 112},
      // Models 3 and 6 only.
      {68, "override_status_light", [](const Device& d) { return override_status_light(d.handle, 1); },
       kNoConnection, kNoConnection},
      {69, "restore_status_light", [](const Device& d) { return restore_status_light(d.handle); },
       kNoConnection, kNoConnection},
      {70, "is_status_light_enabled", [](const Device& d) { return is_status_light_enabled(d.handle); },
       kNoConnection, kNoConnection},
      {71, "get_status_light", [](const Device& d) { return get_status_light(d.handle); }, kNoConnection,
       kNoConnection},
      {72, "set_joint_angle_references",
       [](const Device& d) {
         const float degrees[3] = {};
         return set_joint_angle_references(d.handle, degrees);
       },
       0, 0},
      {73, "calc_joint_angles_from_enc",
       [](const Device& d) {
         // Counts on the first three axes only, which is enough for the three-axis arm; the result
         // code is what gets compared.
         const int32_t counts[6] = {100, 200, 300, 0, 0, 0};
         float angles[6] = {};
         return calc_joint_angles_from_enc(d.handle, counts, angles);
       },
       0, 0},
      {74, "calc_encoders_from_joint_angles",
       [](const Device& d) {
         const float angles[6] = {0.1f, 0.2f, 0.3f, 0, 0, 0};
         int32_t counts[6] = {};
         return calc_encoders_from_joint_angles(d.handle, counts, angles);
       },
       0, 0},
      {75, "calc_endpoint_from_joint",
       [](const Device& d) {
         const float angles[6] = {0.1f, 0.2f, 0.3f, 0, 0, 0};
         // Starts at zero, so the 1 in the last element shows that a full homogeneous transform
         // was written.
         float matrix[16] = {};
         const int result = calc_endpoint_from_joint(d.handle, angles, matrix);
         return result == 0 && matrix[15] == 1.0f ? 0 : 99;
       },
       0, 0},
      // The connection's own status, unmapped; the scripted connection has no servo timer. The
      // streams of the IEEE 1394 device run again afterwards, for the commands that follow.
      {76, "EnableServoLoopTimer",
       [](const Device& d) {
         // Off first and on second, so the timer is left running. If both calls return the same
         // status, that status is the result; if they differ, 99 is, so a connection can't support
         // one direction and refuse the other unnoticed.
         const int off = d.api->EnableServoLoopTimer(0, 0);
         const int on = d.api->EnableServoLoopTimer(0, 1);
         return off == on ? on : 99;
       },
       0, kConnectionNotSupported, kConnectionOK},
      {77, "SetServoLoopRate", [](const Device& d) { return d.api->SetServoLoopRate(1000); }, 0,
       kNotSupported, 0},
      {78, "GetServoLoopRate", [](const Device& d) { return d.api->GetServoLoopRate(); }, 0, 1000},
      {82, "set_pinch_limits", [](const Device& d) { return set_pinch_limits(d.handle, 10, 900); }, 0, 0},
      {85, "WritePinchParameters",
       [](const Device& d) { return d.api->WritePinchParameters(d.api->m_DeviceName) ? 1 : 0; }, 1, 1},
      {84, "ReadPinchParameters",
       [](const Device& d) { return d.api->ReadPinchParameters(d.api->m_DeviceName) ? 1 : 0; }, 1, 1},
      {86, "command_motor_dac_values",
       [](const Device& d) {
         // All zero, so the motors are given no drive while the command path is still exercised.
         const int32_t values[6] = {};
         return command_motor_dac_values(d.handle, values);
       },
       0, 0},
      {88, "command_motor_voltages",
       [](const Device& d) {
         const float volts[6] = {};
         // Starts at 9, so the 0 expected for zero volts must have been written by the call.
         float applied[6] = {9, 9, 9, 9, 9, 9};
         const int result = command_motor_voltages(d.handle, volts, applied);
         return result == 0 && applied[0] == 0.0f ? 0 : 99;
       },
       0, 0},
      {89, "unfiltered_device_fault", [](const Device& d) { return unfiltered_device_fault(d.handle); }, 0,
       0},
      {1, "disable_tandrel", [](const Device& d) { return disable_tandrel(d.handle); }, 0, 0},
  };
}

// Values a placeholder would not return, written into the record before the getters run.
void Seed(CIOLibAPI& api) {
  // A reference to the live record and not a copy, so these writes are what the getters read. They
  // change the record only and command nothing on the device.
  _TANDREL_DEVICE_DATA& d = *get_member_data(api.m_Handle);
  d.forcesEnabled = 1;
  d.hasGimbal = 1;
  d.pinchType = 2;
  d.pinchValue = 0.625;
  d.pinchCalibrated = 1;
  // Elements 12 to 14 become 6.5, 7.0 and 7.5, which get_tandrel_pos must return as the position.
  // Like the other values here, halves are exact in float as well as double, so the getters can be
  // compared with plain equality.
  for (int i = 0; i < 16; ++i) d.endpointTransform[i] = 0.5 * (i + 1);
  for (int i = 0; i < 36; ++i) d.jacobian[i] = -0.25 * (i + 1);
  for (int i = 0; i < 6; ++i) {
    // Gives 10 to 15. The fourth value, 13, is one that get_tandrel_vel_6dof must not pass on, as
    // it reports 0 there for a three-axis arm.
    d.cartesianVelocity[i] = 10.0 + i;
    // The factors differ in size and sign from array to array, so a getter that read the wrong
    // array would fail. The last angle is 0.125 * 6 = 0.75.
    d.jointAngle[i] = 0.125 * (i + 1);
    d.jointVelocity[i] = -1.5 * (i + 1);
    d.encoderCount[i] = 1000 * (i + 1);
    d.dacValue[i] = -300 * (i + 1);
  }
  // The two rates are close but different, so a getter that returned the other one would be
  // noticed.
  d.instantRate = 999.5;
  d.updateRate = 1001.25;
  // One switch open and one closed, so the getter has to respect the index it is given.
  d.switchState[0] = 0;
  d.switchState[1] = 1;
  d.presenceState = 1;
  d.inkwellState = 1;
  // Fills the eight nominal limits as a run of doubles that starts at the stiffness, giving 100 to
  // 107 in the order of slots 60 to 67. This depends on the fields staying next to each other and
  // in that order in the record.
  double* nominal = &d.nominalMaxStiffness;
  for (int i = 0; i < 8; ++i) nominal[i] = 100.0 + i;
}

// The checks compare with the numbers planted by Seed, so change the two together. They must run
// before update_tandrel, which belongs to the operations.
std::vector<Getter> Getters() {
  return {
      {4, "is_tandrel_forces_enabled",
       [](const Device& d) { EXPECT_EQ(is_tandrel_forces_enabled(d.handle), 1); }},
      {5, "tandrel_check_for_gimbal",
       [](const Device& d) { EXPECT_EQ(tandrel_check_for_gimbal(d.handle), 1); }},
      {6, "tandrel_check_for_pinch",
       [](const Device& d) { EXPECT_EQ(tandrel_check_for_pinch(d.handle), 1); }},
      {7, "tandrel_which_pinch", [](const Device& d) { EXPECT_EQ(tandrel_which_pinch(d.handle), 2); }},
      {8, "get_tandrel_info",
       [](const Device& d) {
         _TANDREL_INFO_STRUCT info;
         // Filled with a nonzero pattern, so the 0 expected on the null device has to be written
         // by the call and can't be left over from the stack.
         std::memset(&info, 0x5A, sizeof info);
         EXPECT_EQ(get_tandrel_info(d.handle, &info, sizeof info), 0);
         EXPECT_EQ(info.isCorvo, d.corvo ? 1 : 0);
         // Tests corvo and not ieee1394: the scripted connection is opened from the same
         // configuration, with CardType=1394, and counts as IEEE 1394 in this struct.
         EXPECT_EQ(info.isIeee1394, d.corvo ? 1 : 0);
       }},
      // The image's revision, or over IEEE 1394 the firmware's (the simulated device's 190).
      {9, "get_hardware_rev",
       [](const Device& d) {
         // The simulated arm has revision 7 too, but over IEEE 1394 the firmware's 190 is the one
         // reported. The 7 is expected on the scripted connection, and 0 on the null device.
         EXPECT_EQ(get_hardware_rev(d.handle), d.ieee1394 ? 190 : d.corvo ? 7 : 0);
       }},
      {10, "get_hardware_serial_number",
       [](const Device& d) {
         const char* text = get_hardware_serial_number(d.handle);
         // A failed ASSERT returns from this lambda only, so the remaining getters still run.
         ASSERT_NE(text, nullptr);
         EXPECT_EQ(text, d.api->m_SerialNumber);
         if (d.corvo) {
           char serial[16];
           // The expected text is built with the library's own formatter, so the check is that the
           // right serial number was found and not how its text is laid out.
           ASSERT_TRUE(FormatSerialNumber(kCorvoSerial, serial));
           EXPECT_STREQ(text, serial);
         }
       }},
      {11, "get_tandrel_model_type",
       [](const Device& d) {
         EXPECT_STREQ(get_tandrel_model_type(d.handle), d.corvo ? "TANDREL Corvo" : "Null TANDREL");
       }},
      {41, "get_tandrel_pos",
       [](const Device& d) {
         float p[3] = {};
         EXPECT_EQ(get_tandrel_pos(d.handle, p), 0);
         EXPECT_EQ(p[0], 6.5f);
         EXPECT_EQ(p[2], 7.5f);
       }},
      {42, "get_tandrel_vel",
       [](const Device& d) {
         float v[3] = {};
         EXPECT_EQ(get_tandrel_vel(d.handle, v), 0);
         EXPECT_EQ(v[2], 12.0f);
       }},
      {43, "get_tandrel_vel_6dof",
       [](const Device& d) {
         // Starts at 9, so the 0 expected in v[3] shows that the call clears the angular part
         // instead of leaving it alone.
         float v[6] = {9, 9, 9, 9, 9, 9};
         EXPECT_EQ(get_tandrel_vel_6dof(d.handle, v), 0);
         EXPECT_EQ(v[2], 12.0f);
         EXPECT_EQ(v[3], 0.0f) << "three-axis arms report no angular velocity";
       }},
      {44, "get_tandrel_inst_vel",
       [](const Device& d) {
         float v[3] = {};
         EXPECT_EQ(get_tandrel_inst_vel(d.handle, v), 0);
         // Read from the same seeded velocity as get_tandrel_vel, so both report it in the same
         // units and order.
         EXPECT_EQ(v[0], 10.0f);
       }},
      {45, "get_tandrel_inst_rate",
       [](const Device& d) { EXPECT_EQ(get_tandrel_inst_rate(d.handle), 999.5f); }},
      {46, "get_tandrel_rate", [](const Device& d) { EXPECT_EQ(get_tandrel_rate(d.handle), 1001.25f); }},
      {47, "get_stylus_switch",
       [](const Device& d) {
         EXPECT_EQ(get_stylus_switch(d.handle, 1), 1);
         EXPECT_EQ(get_stylus_switch(d.handle, 0), 0);
       }},
      {48, "get_stylus_presence", [](const Device& d) { EXPECT_EQ(get_stylus_presence(d.handle), 1); }},
      {49, "get_inkwell_switch", [](const Device& d) { EXPECT_EQ(get_inkwell_switch(d.handle), 1); }},
      {56, "get_stylus_matrix",
       [](const Device& d) {
         float m[16] = {};
         EXPECT_EQ(get_stylus_matrix(d.handle, m), 0);
         for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], 0.5f * (i + 1)) << i;
       }},
      {57, "get_tandrel_joint_angles",
       [](const Device& d) {
         float q[6] = {};
         EXPECT_EQ(get_tandrel_joint_angles(d.handle, q), 0);
         EXPECT_EQ(q[5], 0.75f);
       }},
      {58, "get_tandrel_joint_vel",
       [](const Device& d) {
         float v[6] = {};
         EXPECT_EQ(get_tandrel_joint_vel(d.handle, v), 0);
         EXPECT_EQ(v[4], -7.5f);
       }},
      {59, "get_tandrel_jacobian",
       [](const Device& d) {
         double j[36] = {};
         EXPECT_EQ(get_tandrel_jacobian(d.handle, j), 0);
         for (int i = 0; i < 36; ++i) EXPECT_EQ(j[i], -0.25 * (i + 1)) << i;
       }},
      {60, "get_tandrel_nominal_max_stiffness",
       [](const Device& d) { EXPECT_EQ(get_tandrel_nominal_max_stiffness(d.handle), 100.0f); }},
      {61, "get_tandrel_nominal_max_damping",
       [](const Device& d) { EXPECT_EQ(get_tandrel_nominal_max_damping(d.handle), 101.0f); }},
      {62, "get_tandrel_nominal_max_force",
       [](const Device& d) { EXPECT_EQ(get_tandrel_nominal_max_force(d.handle), 102.0f); }},
      {63, "get_tandrel_nominal_max_continuous_force",
       [](const Device& d) { EXPECT_EQ(get_tandrel_nominal_max_continuous_force(d.handle), 103.0f); }},
      {64, "get_tandrel_nominal_max_torque_stiffness",
       [](const Device& d) { EXPECT_EQ(get_tandrel_nominal_max_torque_stiffness(d.handle), 104.0f); }},
      {65, "get_tandrel_nominal_max_torque_damping",
       [](const Device& d) { EXPECT_EQ(get_tandrel_nominal_max_torque_damping(d.handle), 105.0f); }},
      {66, "get_tandrel_nominal_max_torque_force",
       [](const Device& d) { EXPECT_EQ(get_tandrel_nominal_max_torque_force(d.handle), 106.0f); }},
      {67, "get_tandrel_nominal_max_torque_continuous_force",
       [](const Device& d) { EXPECT_EQ(get_tandrel_nominal_max_torque_continuous_force(d.handle), 107.0f); }},
      {79, "GetLibraryVersion", [](const Device& d) { EXPECT_STREQ(d.api->GetLibraryVersion(), "5.1.9"); }},
      {80, "get_encoder_values",
       [](const Device& d) {
         int32_t counts[6] = {};
         EXPECT_EQ(get_encoder_values(d.handle, counts), 0);
         // The getter applies the model's encoder signs, so the expected counts come from passing
         // the seeded ones through the same signs. Fixed numbers would tie the test to one model.
         int32_t expected[6];
         const int32_t raw[6] = {1000, 2000, 3000, 4000, 5000, 6000};
         d.api->ApplyEncoderSigns(raw, expected);
         for (int i = 0; i < 6; ++i) EXPECT_EQ(counts[i], expected[i]) << i;
         // Needed besides the comparison above: if the signs turned the sixth count into 0, both
         // sides would be 0 and still agree.
         EXPECT_NE(counts[5], 0) << "the gimbal counts too";
       }},
      {81, "get_pinch_value", [](const Device& d) { EXPECT_EQ(get_pinch_value(d.handle), 0.625); }},
      {83, "is_pinch_calibrated", [](const Device& d) { EXPECT_EQ(is_pinch_calibrated(d.handle), 1); }},
      {87, "get_last_motor_dac_values",
       [](const Device& d) {
         int32_t values[6] = {};
         EXPECT_EQ(get_last_motor_dac_values(d.handle, values), 0);
         for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], -300 * (i + 1)) << i;
       }},
  };
}

// Prepares the configurations and the simulated arm, offers the three ways of opening a device,
// and runs both tables on whichever device a test has opened.
class EverySlot : public ApiOpenSandbox {
 protected:
  // Not a constructor, because ASSERT_NE leaves the function with a return, which a constructor
  // doesn't allow.
  void SetUp() override {
    WriteConfig("Null", {"ModelType=NULL"});
    AllowNullDevice();
    sim::Device1394Options options;
    options.serial = kCorvoSerial;
    options.arm.modelType = kModelCorvo;
    options.arm.revision = 7;
    // The arm is on the bus before any test opens a device, so the open can find it by its serial
    // number.
    ASSERT_NE(sim::Bus1394::Instance().AddDevice(options), nullptr);
    WriteConfig("Corvo", {"ModelType=CORVO", "CardType=1394", "1394SerialNumber=4242"});
  }

  Device OpenNull() {
    const int handle = init_tandrel("Null");  // slot 0
    EXPECT_GE(handle, 0);
    // The array is read only for a handle that isn't negative. After a failed open the api is
    // null, and the test stops on its own assertion instead of indexing outside the array.
    return {"null device", handle, handle >= 0 ? CIOLibAPI::m_TandrelArray[handle] : nullptr, false, false};
  }

  Device OpenCorvo() {
    // The scripted connection comes from the transport system handed to this object. init_tandrel
    // takes just a name, so this way of opening has to go through the class.
    CIOLibAPI& api = NewApi(FakeTransportSystem());
    const int handle = api.InitTandrel("Corvo");  // slot 0
    EXPECT_GE(handle, 0);
    // Null if the open created no scripted connection. The image is then skipped here, and the
    // test itself reports the missing connection.
    if (FakeConnection* fake = LastFakeConnection()) {
      // A device of hardware revision 7, at rest.
      const InputImage image = FakeConnection::Image({0, 0, 0}, {0, 0, 0}, FakeConnection::kDefaultStatus, 7);
      StoreImage(fake->image, image);
      fake->PushImage(image);
    }
    return {"Corvo, scripted connection", handle, &api, true, false};
  }

  // With the device's frame stream running, as a servo loop runs it: without frames the device
  // reports no good watchdog.
  Device OpenCorvoOn1394() {
    const int handle = init_tandrel("Corvo");  // slot 0
    EXPECT_GE(handle, 0);
    if (handle >= 0) {
      // Must come before the tables run. The timer stays on until slot 76 stops and restarts it.
      EXPECT_EQ(CIOLibAPI::m_TandrelArray[handle]->EnableServoLoopTimer(0, 1), kConnectionOK);
    }
    return {"Corvo, IEEE 1394", handle, handle >= 0 ? CIOLibAPI::m_TandrelArray[handle] : nullptr, true,
            true};
  }

  // Runs the getters on the seeded record first, then puts the record back and runs the
  // operations, the last of which closes the device. The caller must have stored the record in
  // seededFrom_ after the open; otherwise an empty record would be put back.
  void RunEverySlot(const Device& device) {
    ASSERT_NE(device.api, nullptr);
    // Slot 0 is the open, which the caller has already done, so it is counted from the start.
    std::set<int> called = {0};
    Seed(*device.api);
    for (const Getter& getter : Getters()) {
      // Adds device, slot and name to a failure inside the getter's own checks, which don't know
      // which row they belong to.
      SCOPED_TRACE(std::string(device.kind) + ", slot " + std::to_string(getter.slot) + " " + getter.what);
      getter.check(device);
      called.insert(getter.slot);
    }
    // The operations run on the record as the device leaves it, not on the seeded one.
    *get_member_data(device.handle) = seededFrom_;
    for (const Operation& op : Operations()) {
      // The null device has its own column. For a Corvo, the IEEE 1394 value is used when the
      // connection is the library's own and the row gives one, and onCorvo otherwise. Slot 76, for
      // example, expects kConnectionOK over IEEE 1394 and kConnectionNotSupported on the scripted
      // connection.
      const double expected = !device.corvo                       ? op.onNull
                              : device.ieee1394 && op.onCorvo1394 ? *op.onCorvo1394
                                                                  : op.onCorvo;
      EXPECT_EQ(op.call(device), expected) << device.kind << ", slot " << op.slot << " " << op.what;
      called.insert(op.slot);
    }
    // A set ignores repeats, so a slot listed twice in place of another leaves 89 entries.
    // Together with the lowest and highest values checked below, 90 different numbers can only be
    // 0 to 89 with no gap.
    EXPECT_EQ(called.size(), 90u);
    EXPECT_EQ(*called.begin(), 0);
    EXPECT_EQ(*called.rbegin(), 89);
    // Holds for the object registered by the test as well: disabling its handle takes it out of
    // the count.
    EXPECT_EQ(CIOLibAPI::m_NumTandrels, 0) << "slot 1 closed the device";
  }

  // The record as the open left it, put back after the getters' seeding.
  _TANDREL_DEVICE_DATA seededFrom_{};
};

TEST_F(EverySlot, OnTheNullDevice) {
  const Device device = OpenNull();
  ASSERT_NE(device.api, nullptr);
  // Copied after the open and before RunEverySlot, whose seeding overwrites the record.
  seededFrom_ = device.api->m_DeviceData;
  RunEverySlot(device);
}

TEST_F(EverySlot, OnASimulatedCorvoOnIeee1394) {
  // Without the built-in IEEE 1394 transport the open below can't reach the simulated bus, so this
  // stops the test with a clearer reason than a failed open.
  ASSERT_NE(BuiltInTransports().ieee1394, nullptr);
  const Device device = OpenCorvoOn1394();
  ASSERT_NE(device.api, nullptr);
  // Taken with the servo timer already running, because OpenCorvoOn1394 starts it.
  seededFrom_ = device.api->m_DeviceData;
  RunEverySlot(device);
}

TEST_F(EverySlot, OnACorvoArmOverAScriptedConnection) {
  const Device device = OpenCorvo();
  ASSERT_NE(device.api, nullptr);
  // Proves that the open really used the scripted connection; without one, OpenCorvo would have
  // skipped the image that holds revision 7.
  ASSERT_NE(LastFakeConnection(), nullptr);
  seededFrom_ = device.api->m_DeviceData;
  RunEverySlot(device);
}

}  // namespace
