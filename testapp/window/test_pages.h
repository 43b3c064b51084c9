#pragma once
// The state the Read Encoder, Cycle Amps, Test Forces, Encoder Test, Test Friction and Test
// Capstan pages keep in the window, besides the trackers the shell owns.
#include <QFile>
#include <QString>
#include <QTextStream>

#include <memory>

#include "src/capstan_check.h"
#include "src/cycle_amps_page.h"
#include "src/friction_check.h"
#include "src/test_arm.h"

class QTimer;

namespace testapp {

struct ServoContext;

// The friction and capstan tests' device on the window side: values from the servo callback's
// snapshot, changes handed to the servo callback.
class WindowArm : public TestArm {
 public:
  using Request = void (*)(void* window, bool enable);
  WindowArm(ServoContext& servo, void* window, Request request)
      : servo_(servo), window_(window), request_(request) {}
  void ReadEncoders(int32_t counts[6]) override;
  void ReadVelocity(float velocity[3]) override;
  void EnableForces() override { request_(window_, true); }
  void DisableForces() override { request_(window_, false); }
  void CommandClampedVoltages(const float request[3], const float limit[3]) override;
  VoltageTally ReadVoltageTally() override;

 private:
  ServoContext& servo_;
  void* window_;
  Request request_;
};

// A text file a page writes a trace into; opened at a new name when one of that name exists,
// so a second run within the same second never empties the first one's trace. Each write goes
// through to the file, so a full disk or a failing one shows at the row it cost.
class TraceFile {
 public:
  // Opens "<documents>/Veltrane/<prefix><date>.txt" (or "... (2).txt" and so on); false when
  // it cannot be created.
  bool Open(const QString& prefix);
  bool IsOpen() const { return file_ && file_->isOpen(); }
  // False once a write of this file failed: the rows from then on are lost.
  bool Write(const QString& text);
  // Flushes and closes; false when that, or an earlier write, failed.
  bool Close();
  // The file opened last, also once it is closed.
  QString Path() const { return path_; }
  // True once, at the first failure of the file opened last: a page tells it once.
  bool TakeFailure();

 private:
  std::unique_ptr<QFile> file_;
  std::unique_ptr<QTextStream> stream_;
  QString path_;  // shown only: the file is reached through its descriptor
  bool failed_ = false;
  bool told_ = false;
};

struct TestPages {
  int switchState[4] = {};  // stylus button 1, presence, inkwell, stylus button 2
  AmplifierCycler amplifiers;
  QTimer* amplifiersOffTimer = nullptr;  // the cycle's single shots, stopped when the page is left
  QTimer* amplifiersOnTimer = nullptr;
  float temperature[6] = {};
  float normalizedTemperature[6] = {};
  FrictionTest friction;
  CapstanTest capstan;
  bool corvo = false;
  TraceFile flagTrace;
  TraceFile gimbalTrace;
  QTimer* traceDrainTimer = nullptr;  // takes the servo thread's trace pieces
};

}  // namespace testapp
