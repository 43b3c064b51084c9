// The servo-rate test's counting loop.
#include "window/cycle_test_thread.h"

#include <QEventLoop>
#include <QTimer>
#include <limits>

CycleTestThread::CycleTestThread(QObject* parent, platform::Clock& clock)
    : QThread(parent),
      tickTimer_(new QTimer),
      frequency_(platform::PerformanceFrequency()),
      startCount_(clock.PerformanceCounter()),
      clock_(clock) {
  tickTimer_->setInterval(0);
  connect(tickTimer_, SIGNAL(timeout()), this, SLOT(runServoLoop()));
}

CycleTestThread::~CycleTestThread() {
  stop();
  delete tickTimer_;
}

void CycleTestThread::setRate(int32_t rate) {
  rate_ = rate;
  // A rate of 0 gives an infinite period: no tick is ever counted.
  period_ = 1.0 / double(uint32_t(rate));
}

double CycleTestThread::Now() {
  return double(clock_.PerformanceCounter() - startCount_) / double(frequency_);
}

void CycleTestThread::run() { result_ = runLoop(); }

int CycleTestThread::runLoop() {
  count_ = 0;
  running_ = true;
  startTime_ = lastTick_ = Now();
  tickTimer_->start(0);
  // The loop belongs to the calling thread; QThread's own exec() would wait for the (never
  // started) thread's loop, which stop() could not end.
  QEventLoop loop;
  loop_ = &loop;
  const int result = running_ ? loop.exec() : 0;
  loop_ = nullptr;
  return result;
}

void CycleTestThread::runServoLoop() {
  if (!running_) return;
  const double now = Now();
  if (now - lastTick_ >= period_) {
    ++count_;
    lastTick_ = now;
  }
}

void CycleTestThread::stop() {
  running_ = false;
  tickTimer_->stop();
  if (loop_ != nullptr) loop_->quit();
}
