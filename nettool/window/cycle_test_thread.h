#pragma once
// The servo-rate test: counts the ticks of a zero-interval timer that come at least one period
// after the last counted one, on the performance counter. Never started as a thread: the window
// calls run() on its own thread, which then processes events (the Stop click among them) in
// the loop that stop() ends.
#include <QThread>
#include <cstdint>

#include "platform/clock.h"

class QEventLoop;
class QTimer;

class CycleTestThread : public QThread {
  Q_OBJECT

 public:
  explicit CycleTestThread(QObject* parent, platform::Clock& clock = platform::SystemClock());
  ~CycleTestThread() override;

  void setRate(int32_t rate);
  int32_t count() const { return count_; }
  int32_t rate() const { return rate_; }
  double elapsed() const { return lastTick_ - startTime_; }
  void resetCount() { count_ = 0; }
  bool running() const { return running_; }
  void stop();

  // Counts until stop(); the event loop's result.
  void run() override;
  int runLoop();

 public slots:
  void runServoLoop();

 private:
  double Now();

  QTimer* tickTimer_;
  int32_t count_ = 0;
  int32_t rate_ = 1000;
  int64_t frequency_;
  int64_t startCount_;
  double startTime_ = 0;
  double lastTick_ = 0;
  double period_ = 0.001;
  bool running_ = false;
  platform::Clock& clock_;
  QEventLoop* loop_ = nullptr;
  int result_ = 0;
};
