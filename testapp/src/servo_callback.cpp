/*
 * Runs one servo tick: update the device, drain the mailbox, publish the new state, then let a
 * single branch command the motors or take readings for the mode in force. ServoContext is the
 * shared state: branches take their requested values from it and leave readings, applied values
 * and error results in it. The voltages that commandClampedVoltages stores there are the ones
 * VoltageBranch sends on a later tick. A final drain follows when the servo loop has stopped.
 */
#include <climits>

#include "iolib/tandrel.h"
#include "src/encoder_check.h"
#include "src/servo_context.h"
#include "src/test_forces_page.h"

namespace testapp {
namespace {

constexpr int kForceExceeded = kTandrelLimitExceeded;

void BoxBranch(ServoContext& c) {
  const int h = c.handle;
  float position[3] = {0.0f, 0.0f, 0.0f};
  get_tandrel_pos(h, position);
  if (OutsideBox(position) && !is_tandrel_forces_enabled(h)) enable_tandrel_forces_no_wait(h);
  // Built anew on each tick, so a change of manufacturingMode takes effect while the box test is
  // running.
  const BoxFieldParams params =
      MakeBoxFieldParams(c.modelType, c.highForce, c.manufacturingMode.load(std::memory_order_relaxed),
                         get_tandrel_nominal_max_stiffness(h), get_tandrel_nominal_max_force(h),
                         get_tandrel_nominal_max_continuous_force(h));
  // The same f is sent to the device and, when taken, handed to CountTakenBoxForce, so the count
  // judges the force that was actually sent.
  const Force3 f = BoxFieldForce(c.boxScene, position, params, c.boxForce);
  const float force[3] = {f.x, f.y, f.z};
  // A wall is a force the arm pushed with: a tick whose force the device refused counts toward
  // no break-through, and its refusal goes to the error log.
  const int sent = send_tandrel_force(h, force);
  if (sent == 0) {
    CountTakenBoxForce(c.boxScene, position, f, params);
  } else {
    c.errors.Record(sent);
  }
  // Checked again after the send and regardless of position, so forces found off are switched on
  // from inside the box as well.
  if (!is_tandrel_forces_enabled(h)) {
    const int result = enable_tandrel_forces_no_wait(h);
    if (result != 0) c.errors.Record(result);
  }
}

void PassivityBranch(ServoContext& c) {
  const int h = c.handle;
  float position[3] = {0.0f, 0.0f, 0.0f};
  get_tandrel_pos(h, position);
  if (OutsideBox(position) && !is_tandrel_forces_enabled(h)) enable_tandrel_forces_no_wait(h);
  const Force3 f =
      ComputePassivityForce(c.passivityScene, position, c.passivityGain.load(std::memory_order_relaxed));
  const float display[6] = {f.x, f.y, f.z, 0.0f, 0.0f, 0.0f};
  // Stored before the send, so the display holds the computed force whether or not the device
  // takes it.
  c.passivityDisplay.CopyFrom(display);
  const float force[6] = {f.x, f.y, f.z, 0.0f, 0.0f, 0.0f};
  const int result = send_tandrel_force_6dof(h, force);
  c.errors.Record(result);
  // Only this result leads to the forces being enabled again; other failures are just recorded.
  if (result == kForceExceeded) enable_tandrel_forces_no_wait(h);
}

// Sends no force. When the position cannot be read, the cursor keeps its last place instead of
// jumping to the origin.
void FiltersBranch(ServoContext& c) {
  float position[3] = {0.0f, 0.0f, 0.0f};
  if (get_tandrel_pos(c.handle, position) == 0) {
    for (int i = 0; i < 3; ++i) c.filtersScene.cursor.Set(i, position[i]);
  }
}

// Sends the stored voltages and keeps what the device applied; after a refused command motorDacOut
// still holds the last accepted values. Each tick raises exactly one of the two counters, so
// together they give the number of ticks spent in this branch.
void VoltageBranch(ServoContext& c, int updated) {
  float volts[6];
  c.motorVoltages.CopyTo(volts);
  float applied[6] = {};
  const int result = command_motor_voltages(c.handle, volts, applied);
  if (result == 0) c.motorDacOut.CopyFrom(applied);
  c.errors.Record(result);
  // The runs judge only what the motors took: a tick with the forces off, or whose update or
  // command failed, did not push.
  const bool taken = result == 0 && updated == 0 && is_tandrel_forces_enabled(c.handle) != 0;
  (taken ? c.voltagesTaken : c.voltagesRefused).fetch_add(1, std::memory_order_relaxed);
}

// Closes the loop within one tick: the counts just read are stored for display and also passed to
// runEncoderTest, whose output is sent to the motors.
void EncoderTestBranch(ServoContext& c) {
  int32_t counts[6] = {};
  get_encoder_values(c.handle, counts);
  c.encoderTestCounts.CopyFrom(counts);
  int32_t dac[6];
  runEncoderTest(counts, dac);
  command_motor_dac_values(c.handle, dac);
}

void PerfForcesBranch(ServoContext& c) {
  enable_tandrel_forces_no_wait(c.handle);
  // The checkbox value picks the units of the command: forces from perfForceValues, or raw DAC
  // values from perfDacValues. It is read on every tick, so it can be switched during the run.
  if (c.sendForceChecked.load(std::memory_order_relaxed)) {
    float force[6];
    c.perfForceValues.CopyTo(force);
    send_tandrel_force_6dof(c.handle, force);
  } else {
    int32_t dac[6];
    c.perfDacValues.CopyTo(dac);
    command_motor_dac_values(c.handle, dac);
  }
}

void FrictionPerfBranch(ServoContext& c) {
  int32_t counts[6];
  float angles[6];
  float velocities[6] = {};
  get_encoder_values(c.handle, counts);
  get_tandrel_joint_angles(c.handle, angles);
  get_tandrel_joint_vel(c.handle, velocities);
  const int32_t index = c.frictionPerfIndex.load(std::memory_order_relaxed);
  // Sampling stops when the array is full, while the ramp below goes on.
  if (index < kFrictionPerfCapacity) {
    c.frictionPerfSamples[index] = velocities[2];
    // The index is raised after the sample is written and with release order, so a reader that
    // loads it with acquire finds every sample below it complete.
    c.frictionPerfIndex.store(index + 1, std::memory_order_release);
  }
  // The ramp is the step added to the command, not the command itself, so the command climbs
  // faster and faster. From a ramp of zero the first nine ticks add 0, from about the tenth each
  // adds 1, and from about the twentieth 2.
  c.frictionPerfRamp += 0.1f;
  c.frictionPerfDac[0] = 0;
  // The third motor's command stops at full scale: a running sum past it would wrap and
  // reverse the motor.
  const int64_t next = static_cast<int64_t>(c.frictionPerfDac[2]) + static_cast<int64_t>(c.frictionPerfRamp);
  c.frictionPerfDac[2] = next > kDacFullScale ? kDacFullScale : static_cast<int32_t>(next);
  command_motor_dac_values(c.handle, c.frictionPerfDac);
}

// With no other mode active the motors get the slider values while testForcesCurrent is set, and
// zeros otherwise.
void DefaultBranch(ServoContext& c) {
  int32_t dac[6] = {};
  if (c.flags.testForcesCurrent.load(std::memory_order_relaxed)) c.sliderDac.CopyTo(dac);
  const int result = command_motor_dac_values(c.handle, dac);
  // The motor check judges what reached the motors, not what the sliders ask for.
  if (result == 0) {
    c.sliderDacApplied.CopyFrom(dac);
  } else {
    c.sliderDacApplied.Fill(0);
  }
  if (result == kForceExceeded) enable_tandrel_forces_no_wait(c.handle);
}

}  // namespace

void sampleServoLoopRate(ServoContext& context) {
  context.rate.Sample(context.instRate.load(std::memory_order_relaxed));
}

// The update comes first so that the published state and the branch work from this tick's
// readings. The mailbox is drained ahead of the branch, so its work on the device precedes the
// tick's own motor command. The return value is 0 whatever failed; failures are reported through
// the context.
int servoCallback(void* data) {
  ServoContext& c = *static_cast<ServoContext*>(data);
  const int h = c.handle;
  const int updated = update_tandrel(h);
  c.errors.Record(updated);
  c.mailbox.Drain(h);
  c.snapshot.Publish(h);
  c.view.Publish(h);
  const ServoFlags& f = c.flags;
  if (f.pinchActive.load()) c.pinchValue.store(get_pinch_value(h), std::memory_order_relaxed);

  // The order of the tests is a priority: with boxActive and frictionActive both set, only the box
  // branch runs, so two modes cannot command the motors in one tick.
  if (f.boxActive.load()) {
    BoxBranch(c);
  } else if (f.passivityActive.load()) {
    PassivityBranch(c);
  } else if (f.filtersActive.load()) {
    FiltersBranch(c);
  } else if (f.frictionActive.load() || f.capstanRefActive.load() || f.capstanVerifyActive.load()) {
    VoltageBranch(c, updated);
  } else if (f.rateActive.load()) {
    // A tick whose update failed measured nothing: it is counted, not sampled.
    if (updated == 0) {
      // Stored before the call, because sampleServoLoopRate takes the rate from the context.
      c.instRate.store(get_tandrel_inst_rate(h), std::memory_order_relaxed);
      sampleServoLoopRate(c);
    } else {
      c.rate.CountFailed();
    }
  } else if (f.encoderTestActive.load()) {
    EncoderTestBranch(c);
  } else if (f.perfForcesActive.load()) {
    PerfForcesBranch(c);
  } else if (f.frictionPerfActive.load()) {
    FrictionPerfBranch(c);
  } else {
    DefaultBranch(c);
  }
  return 0;
}

// Without further ticks nothing else here would empty the mailbox, so requests posted after the
// last tick are handled now.
void servoStopped(void* data) {
  ServoContext& c = *static_cast<ServoContext*>(data);
  c.mailbox.Drain(c.handle);
}

}  // namespace testapp

namespace testapp {

// Holds each request within plus or minus the size of its limit; the sign of the limit does not
// matter. With a limit of 2 or -2, a request of 3.5 becomes 2, -5 becomes -2, and 1 stays 1.
void commandClampedVoltages(ServoContext& context, const float requested[3], const float limits[3]) {
  for (int i = 0; i < 3; ++i) {
    const float limit = limits[i] < 0.0f ? -limits[i] : limits[i];
    const float v = requested[i] > limit ? limit : requested[i] < -limit ? -limit : requested[i];
    context.motorVoltages.Set(i, v);
  }
  // VoltageBranch sends all six values, so the three without a request are set to zero and no
  // earlier voltage remains in them.
  for (int i = 3; i < 6; ++i) context.motorVoltages.Set(i, 0.0f);
}

}  // namespace testapp
