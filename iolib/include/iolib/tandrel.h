#pragma once
/* The flat device API of the I/O library, callable from C and C++.
 *
 * A whole program: it opens a device and, for two seconds, holds the stylus where it is with a
 * spring. The IEEE 1394 and network transports exchange data with the device only while the servo
 * loop runs, so forces are switched on from the servo callback, where every per-tick call is made.
 *
 *   #include <stdio.h>
 *   #include <threads.h>
 *   #include <time.h>
 *
 *   #include <iolib/tandrel.h>
 *
 *   typedef struct {
 *     int handle;
 *     float centre[3];  // where the spring holds the stylus, mm
 *     int failure;      // the first result that was not 0
 *   } Application;
 *
 *   // The servo callback, once per tick on the library's servo thread.
 *   static int Tick(void* data) {
 *     Application* app = data;
 *     float position[3];
 *     int result = update_tandrel(app->handle);
 *     if (result == 0) result = get_tandrel_pos(app->handle, position);
 *     if (result == 0 && !is_tandrel_forces_enabled(app->handle)) {
 *       for (int i = 0; i < 3; ++i) app->centre[i] = position[i];
 *       result = enable_tandrel_forces(app->handle);  // waits up to 3 s for the device
 *     }
 *     if (result == 0) {
 *       float force[3];
 *       for (int i = 0; i < 3; ++i) force[i] = 0.1f * (app->centre[i] - position[i]);  // N
 *       result = send_tandrel_force(app->handle, force);
 *     }
 *     if (result != 0) app->failure = result;
 *     return result;  // negative: the loop ends
 *   }
 *
 *   int main(int argc, char** argv) {
 *     Application app = {.handle = init_tandrel(argc > 1 ? argv[1] : "")};  // "": the first one
 *     if (app.handle < 0) {
 *       printf("init_tandrel: %d\n", app.handle);
 *       return 1;
 *     }
 *     int result = createServoLoop();
 *     if (result == 0) result = startServoLoop(Tick, &app);
 *     if (result == 0) thrd_sleep(&(struct timespec){.tv_sec = 2}, NULL);
 *     stopServoLoop();  // the callback has run for the last time when it returns
 *     destroyServoLoop();
 *     if (result == 0) result = app.failure;
 *     disable_tandrel(app.handle);  // motors and amplifiers off, device closed
 *     printf("%s: %d\n", result == 0 ? "done" : "failed", result);
 *     return result == 0 ? 0 : 1;
 *   }
 *
 * A device handle is 0..19. Every function that takes one checks it first: a handle outside
 * 0..19 (negative ones too) or one no open device holds returns the bad-handle value given
 * beside the function (-11, -11.0, a null pointer or 0) and does nothing else.
 *
 * Results are library result codes (iolib/result_codes.h): 0 (or a value, for the queries) on
 * success, negative on error; for example -10 no connection or no such operation on the model, -11 bad
 * handle, -12 forces not enabled, -13 velocity limit exceeded, -22 device not configured. An array the
 * function fills is written only on success; a null array is refused with -10.
 *
 * Vectors are float, positions in millimetres, angles in radians; the matrices are 4 x 4
 * column-major (position at 12..14) and the Jacobian 6 x 6 row-major (double).
 *
 * The functions take no lock but disable_tandrel's. Open and close devices while the servo loop
 * (iolib/servo_loop.h) is stopped; call the per-tick functions from its callback. */
#include <stdint.h>

#include "iolib/export.h"
#include "iolib/info_struct.h"
#include "iolib/result_codes.h"
#include "iolib/servo_loop.h"

#ifdef __cplusplus
/* The device data record (iolib/device_data.h), handed out by get_member_data below. */
struct _TANDREL_DEVICE_DATA;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the configured device called `name` (at most 127 characters; a longer name gives -22)
 * and returns its handle, or a negative result code. A name that is open already returns its
 * handle, also when it names that device by "" (the first configuration) or with the prefix
 * "kvwdg". Another configuration of a device that is open (the same parallel-port card, IEEE
 * 1394 serial number, or network host or address) gives -5. Without memory to open it: -8, with
 * nothing of it left open.
 *
 * An open device keeps its state files (temperature, calibration, pinch calibration) in the
 * configuration folder it was opened from until it is closed, whatever TANDREL_CONFIG_DIRECTORY
 * says meanwhile. Another program may have the same arm open: its files are read again where
 * they matter and written only with what this program changed. A temperature file only ever
 * raises the motor estimate (the hotter of the two, each cooled to now), and the estimate cools
 * by the time that really passed, suspends included, never by a step of the wall clock; a
 * calibration file gets the axes this program calibrated and keeps the others as they are. */
TANDREL_EXPORT int init_tandrel(const char* name);
/* Motors off, amplifiers off, temperature file written (when this program drove the motors
 * since it last read or wrote the file, or the file holds less than its estimate, or there is
 * none), the calibration this program changed written, device closed; 0, or the transfer's
 * negative code when the off command did not reach the device (it is closed all the same).
 * Bad handle: -11. Called on another thread while the servo loop runs, it first waits for the
 * servo tick in flight, at most 5 s, so that the callback does not lose the device under it. */
TANDREL_EXPORT int disable_tandrel(int handle);

/* Forces. Bad handle: -11 for each. An enable while the velocity check finds the arm moving
 * over the limit (at its last update, within the last 80 ms) is refused with -13. */
TANDREL_EXPORT int enable_tandrel_forces(int handle); /* waits up to 3 s for the device */
TANDREL_EXPORT int enable_tandrel_forces_no_wait(int handle);
TANDREL_EXPORT int disable_tandrel_forces(int handle);
TANDREL_EXPORT int disable_tandrel_forces_no_wait(int handle); /* the same as disable_tandrel_forces */
TANDREL_EXPORT int is_tandrel_forces_enabled(int handle);

/* What the device is. Bad handle: -11, or null for the texts. */
TANDREL_EXPORT int tandrel_check_for_gimbal(int handle);
TANDREL_EXPORT int tandrel_check_for_pinch(int handle);
TANDREL_EXPORT int tandrel_which_pinch(int handle); /* 0 none, 1 thumb-pad, 2 scissors */
TANDREL_EXPORT int get_tandrel_info(int handle, _TANDREL_INFO_STRUCT* info, unsigned int size);
TANDREL_EXPORT int get_hardware_rev(int handle);
TANDREL_EXPORT const char* get_hardware_serial_number(int handle);
TANDREL_EXPORT const char* get_tandrel_model_type(int handle);
/* "5.1.9" and "Korvel Inc."; the argument is not looked at. */
TANDREL_EXPORT const char* get_library_version(int handle);
TANDREL_EXPORT const char* get_vendor_string(void);

/* Update, status, reset and calibration. Bad handle: -11, except the two calibration
 * functions marked, which return 0. */
TANDREL_EXPORT int update_tandrel(int handle);
TANDREL_EXPORT int tandrel_status(int handle);
TANDREL_EXPORT int unfiltered_device_fault(int handle);
TANDREL_EXPORT int is_tandrel_reset_supported(int handle);
TANDREL_EXPORT int is_tandrel_inkwell_calibration_supported(int handle);
TANDREL_EXPORT int tandrel_reset(int handle);
TANDREL_EXPORT int is_calibration_supported(int handle);
TANDREL_EXPORT int get_calibration_status(int handle, int* bits); /* bad handle: 0 */
/* Takes the offsets the device's calibration has found into use and writes them to its
 * calibration file "TANDReL Calibration (<name>)". 1 on success (also on models that keep no
 * calibration file); otherwise nothing is taken from the device, or nothing was saved:
 *    0   bad handle;
 *   -10  the device is not open;
 *   -28, -31 (or another code of a failed read) the device cannot be reached: its last update
 *        found it not answering (a network link down, an IEEE 1394 board that stopped sending),
 *        so no offset is taken from a frame it sent before;
 *   -5   the file could not be written (no configuration folder, a full or unwritable one): the
 *        offsets hold until the device is closed, but the next opening does not find them. */
TANDREL_EXPORT int update_calibration(int handle);
/* Sets *needed to 0 or 1: 1 when a device whose list entry is nonzero (entry i for the device
 * of handle i) is configured as a model that must be reset after opening; returns 0, or -8 (and
 * *needed 0) when there was no memory to read the configurations. */
TANDREL_EXPORT int is_tandrel_reset_needed(const int32_t* list, int count, int32_t* needed);

/* Safety settings. Bad handle: -11, or -11.0 for the floats. The four switches take the low
 * byte of `on`: nonzero switches on (256 is off, 257 on), and is_..._enabled returns that byte. */
TANDREL_EXPORT int set_tandrel_max_velocity(int handle, float velocity); /* mm/s */
TANDREL_EXPORT float get_tandrel_max_velocity(int handle);
TANDREL_EXPORT int enable_tandrel_velocity_check(int handle, int on);
TANDREL_EXPORT int is_tandrel_velocity_check_enabled(int handle);
TANDREL_EXPORT int zero_force_saturation(int handle);
TANDREL_EXPORT int truncate_force_saturation(int handle);
TANDREL_EXPORT int is_force_saturation_enabled(int handle);
TANDREL_EXPORT int enable_tandrel_force_check(int handle, int on);
TANDREL_EXPORT int is_tandrel_force_check_enabled(int handle);
TANDREL_EXPORT int set_tandrel_ramp_forces_rate(int handle, float rate);
TANDREL_EXPORT float get_tandrel_ramp_forces_rate(int handle);
TANDREL_EXPORT int enable_tandrel_ramp_forces(int handle, int on);
TANDREL_EXPORT int is_tandrel_ramp_forces_enabled(int handle);
TANDREL_EXPORT int set_tandrel_force_kick_safety(int handle, float limit);
TANDREL_EXPORT float get_tandrel_force_kick_safety(int handle);
TANDREL_EXPORT int enable_tandrel_force_kick_safety(int handle, int on);
TANDREL_EXPORT int is_tandrel_force_kick_safety_enabled(int handle);

/* Commands. Bad handle: -11. */
TANDREL_EXPORT int send_tandrel_force(int handle, const float force[3]);
TANDREL_EXPORT int send_tandrel_force_6dof(int handle, const float force[6]);
TANDREL_EXPORT int send_tandrel_joint_torques(int handle, const float torques[6]);
TANDREL_EXPORT int write_tandrel_joint_torques(int handle); /* the last joint torques again */
TANDREL_EXPORT int command_motor_dac_values(int handle, const int32_t values[6]);
TANDREL_EXPORT int get_last_motor_dac_values(int handle, int32_t values[6]);
TANDREL_EXPORT int command_motor_voltages(int handle, const float volts[6], float applied[6]);

/* State of the last update. Bad handle: -11, or -11.0 for the floats. */
TANDREL_EXPORT int get_tandrel_pos(int handle, float position[3]);
TANDREL_EXPORT int get_tandrel_vel(int handle, float velocity[3]);
TANDREL_EXPORT int get_tandrel_vel_6dof(int handle, float velocity[6]);
TANDREL_EXPORT int get_tandrel_inst_vel(int handle, float velocity[3]);
TANDREL_EXPORT float get_tandrel_inst_rate(int handle);      /* Hz; 0 after an update that failed */
TANDREL_EXPORT float get_tandrel_rate(int handle);           /* Hz */
TANDREL_EXPORT int get_stylus_switch(int handle, int index); /* index 0..2 */
TANDREL_EXPORT int get_stylus_presence(int handle);
TANDREL_EXPORT int get_inkwell_switch(int handle);
TANDREL_EXPORT int get_stylus_matrix(int handle, float matrix[16]);
TANDREL_EXPORT int get_tandrel_joint_angles(int handle, float angles[6]);
TANDREL_EXPORT int get_tandrel_joint_vel(int handle, float velocities[6]);
TANDREL_EXPORT int get_tandrel_jacobian(int handle, double jacobian[36]);
TANDREL_EXPORT int get_encoder_values(int handle, int32_t counts[6]); /* signed; 0 where none */
TANDREL_EXPORT int apply_encoders_sign(int handle, const int32_t in[6], int32_t out[6]);
/* Joint angles in radians, despite the names: joints 0, 1 and 2 + 1 (and + pi/2 for the six
 * values, with joints 3..5 of the six-axis arm, zeros otherwise); -3 without a gimbal. */
TANDREL_EXPORT int get_tandrel_encoders(int handle, float angles[3]);
TANDREL_EXPORT int get_gimbal_encoders(int handle, float angles[3]);
TANDREL_EXPORT int get_tandrel_encoders_6dof(int handle, float angles[6]);

/* Kinematics of given values, without the device. Bad handle: -11. */
/* The user's corrections of a held pose: with the arm held where joints 0..2 truly are at
 * `degrees`, the calibration is corrected to that pose and written to the calibration file.
 * The result of the update that follows (0 on success); -2, the saved corrections unchanged,
 * for an angle that is not finite or beyond a turn; -5 when the file could not be written: the
 * corrections then hold until the device is closed, but the next opening does not find them.
 * A model without a calibration file gives the update's result. */
TANDREL_EXPORT int set_joint_angle_references(int handle, const float degrees[3]);
TANDREL_EXPORT int calc_joint_angles_from_enc(int handle, const int32_t counts[6], float angles[6]);
TANDREL_EXPORT int calc_encoders_from_joint_angles(int handle, int32_t counts[6], const float angles[6]);
TANDREL_EXPORT int calc_endpoint_from_joint(int handle, const float angles[6], float matrix[16]);

/* Motor temperatures (degrees C, or 0..1 of the way to each motor's limit) and the thermal
 * model's parameters by kind. Bad handle: -11. */
TANDREL_EXPORT int get_tandrel_temp(int handle, float temps[3]);
TANDREL_EXPORT int get_tandrel_temp_normalized(int handle, float temps[3]);
TANDREL_EXPORT int get_tandrel_temp_6dof(int handle, float temps[6]);
TANDREL_EXPORT int get_tandrel_temp_normalized_6dof(int handle, float temps[6]);
TANDREL_EXPORT int get_tandrel_temp_advance(int handle, int kind, float values[6]);
TANDREL_EXPORT int set_tandrel_temp_advance(int handle, int kind, const float values[6]);

/* Nominal limits of the configuration. Bad handle: -11.0. */
TANDREL_EXPORT float get_tandrel_nominal_max_stiffness(int handle);
TANDREL_EXPORT float get_tandrel_nominal_max_damping(int handle);
TANDREL_EXPORT float get_tandrel_nominal_max_force(int handle);
TANDREL_EXPORT float get_tandrel_nominal_max_continuous_force(int handle);
TANDREL_EXPORT float get_tandrel_nominal_max_torque_stiffness(int handle);
TANDREL_EXPORT float get_tandrel_nominal_max_torque_damping(int handle);
TANDREL_EXPORT float get_tandrel_nominal_max_torque_force(int handle);
TANDREL_EXPORT float get_tandrel_nominal_max_torque_continuous_force(int handle);

/* Status light (Tabla and Ulmar arms; -10 on the others) and the pinch sensor. Bad handle:
 * -11, or -11.0 for the pinch value. */
TANDREL_EXPORT int override_status_light(int handle, int mode);
TANDREL_EXPORT int restore_status_light(int handle);
TANDREL_EXPORT int is_status_light_enabled(int handle);
TANDREL_EXPORT int get_status_light(int handle);
TANDREL_EXPORT double get_pinch_value(int handle);
/* A device with a pinch sensor takes the limits and writes them to its pinch calibration file
 * "Pinch Calibration (<name>)" in its configuration folder: 0 once written, after which
 * is_pinch_calibrated gives 1. When the file cannot be written (no configuration directory, a
 * full or unwritable folder) the limits still hold until the device is closed, but the result
 * is -5 and is_pinch_calibrated keeps its value: the next opening does not find them. Without a
 * pinch sensor the limits become 0 and 1, nothing is written, and the result is 0. */
TANDREL_EXPORT int set_pinch_limits(int handle, int min, int max);
TANDREL_EXPORT int is_pinch_calibrated(int handle);

#ifdef __cplusplus
}  // extern "C"

// The raw objects of an open device (C++ names). They belong to the device: do not keep the
// pointers across disable_tandrel. Bad handle: null.
//   get_member_data       the device data record (iolib/device_data.h)
//   get_connection_data   the CIOConnection (iolib/raw_objects.h); null for the null device
//   get_calibration_data  the CTandrelCalibration, or null for a model without one
TANDREL_EXPORT _TANDREL_DEVICE_DATA* get_member_data(int handle);
TANDREL_EXPORT void* get_connection_data(int handle);
TANDREL_EXPORT void* get_calibration_data(int handle);
#endif
