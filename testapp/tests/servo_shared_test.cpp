// The pieces the servo thread shares with the window: rate samples, error log, mailbox, records
// handed over whole.
#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "src/device_error_log.h"
#include "src/rate_sampler.h"
#include "src/servo_context.h"
#include "src/servo_mailbox.h"
#include "src/shared_values.h"

namespace {

// Of the 2500 samples, 1000 are 1000.0 and 1500 cycle through 990 to 1009. The first 2000 already
// contain both ends of that cycle, so the expected extremes hold although the count stops at 2000.
TEST(RateSampler, HoldsAtMost2000SamplesAndRestartsAfterARead) {
  testapp::RateSampler sampler;
  for (int i = 0; i < 2500; ++i) sampler.Sample(i < 1000 ? 1000.0f : 990.0f + static_cast<float>(i % 20));
  static testapp::RateStatistics stats;
  sampler.ReadAndReset(stats);
  EXPECT_EQ(stats.count, 2000);
  EXPECT_FLOAT_EQ(stats.min, 990.0f);
  EXPECT_FLOAT_EQ(stats.max, 1009.0f);
  // In a buffer that wrapped round, sample 2000 (990 + 2000 % 20 = 990) would have landed in slot
  // 0; 1000 shows that the earliest samples stay.
  EXPECT_FLOAT_EQ(stats.samples[0], 1000.0f);
  // A lone 950 after the read must give sum, minimum and maximum by itself; a maximum carried over
  // would still be 1009.
  sampler.Sample(950.0f);
  sampler.ReadAndReset(stats);
  EXPECT_EQ(stats.count, 1);
  EXPECT_FLOAT_EQ(stats.sum, 950.0f);
  EXPECT_FLOAT_EQ(stats.min, 950.0f);
  EXPECT_FLOAT_EQ(stats.max, 950.0f);
}

TEST(RateSampler, ServoSideNeverWaitsForAReader) {
  testapp::RateSampler sampler;
  std::atomic<bool> started{false};
  std::atomic<bool> stop{false};
  std::atomic<int> recorded{0};
  std::thread servo([&] {
    // Sample returns whether it recorded the value, so this counts samples that got in, not
    // attempts.
    started = true;
    while (!stop.load()) recorded += sampler.Sample(1000.0f) ? 1 : 0;
  });
  while (!started.load()) std::this_thread::yield();
  static testapp::RateStatistics stats;
  // The reader holds the lock as often as it can; the servo side still gets its samples in (the
  // bound only ends a run that would hang).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (recorded.load() < 1 && std::chrono::steady_clock::now() < end) sampler.ReadAndReset(stats);
  // The servo loop ends on this flag alone, so it must be set before the join.
  stop = true;
  servo.join();
  EXPECT_GE(recorded.load(), 1);
}

// A record of an odd size whose fields all carry the number of the store: a reading that mixed two
// stores would show two numbers.
struct Stamped {
  int32_t words[37];
  // Holds just the low byte of the stamp: store 300 writes 44 here, which is why the reader casts
  // before comparing.
  uint8_t tail[3];
};

TEST(SharedRecord, AReaderGetsOneWholeStoreWhileTheWriterGoesOn) {
  testapp::SharedRecord<Stamped> shared;
  // Before the first store, Load must give a zeroed record. The writer numbers from 1, so 0 stands
  // for nothing stored.
  const Stamped empty = shared.Load();
  for (int32_t word : empty.words) EXPECT_EQ(word, 0);

  std::atomic<bool> stop{false};
  std::atomic<bool> stored{false};
  std::thread writer([&] {
    Stamped record{};
    for (int32_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
      for (int32_t& word : record.words) word = n;
      for (uint8_t& byte : record.tail) byte = static_cast<uint8_t>(n);
      shared.Store(record);
      // Set after Store returns, so a reader that sees it finds at least record 1.
      stored = true;
    }
  });
  // The reads start once the writer has stored (a starved writer thread may start late).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!stored.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  int32_t last = 0;
  int mixed = 0;
  int backwards = 0;
  for (int i = 0; i < 200000; ++i) {
    const Stamped record = shared.Load();
    const int32_t n = record.words[0];
    for (int32_t word : record.words) mixed += word != n;
    for (uint8_t byte : record.tail) mixed += byte != static_cast<uint8_t>(n);
    // Stamps may repeat or skip between loads, since the two threads run at their own pace, but a
    // smaller one means an older record came back.
    backwards += n < last;
    last = n;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(backwards, 0);
  // Zeroed records would pass both checks above; this one proves that real stores were read.
  EXPECT_GT(last, 0);
}

TEST(DeviceErrorLog, MessagesAndWhichCodesCount) {
  struct Case {
    int code;
    bool hasMessage;
    bool counted;
  };
  const Case cases[] = {{0, false, false},   {-1, true, true},   {-2, true, true},  {-3, false, false},
                        {-4, true, true},    {-5, true, true},   {-13, true, true}, {-28, true, false},
                        {-29, true, true},   {-30, true, true},  {-31, true, true}, {-32, true, true},
                        {-12, false, false}, {-11, false, false}};
  for (const Case& c : cases) {
    bool counted = false;
    const char* message = testapp::DeviceErrorMessage(c.code, &counted);
    EXPECT_EQ(message != nullptr, c.hasMessage) << c.code;
    EXPECT_EQ(counted, c.counted) << c.code;
  }
  EXPECT_STREQ(testapp::DeviceErrorMessage(-28), testapp::DeviceErrorMessage(-5));

  testapp::DeviceErrorLog log;
  testapp::DeviceErrorLog::Entry entry{};
  log.Record(0);
  log.Record(-12);
  EXPECT_FALSE(log.TakeLatest(entry));
  log.Record(-28);
  EXPECT_EQ(log.Count(), 0);  // shown, not counted
  // -13 takes the place of the untaken -28: TakeLatest then yields -13 alone, and a second call
  // finds nothing.
  log.Record(-13);
  EXPECT_EQ(log.Count(), 1);
  ASSERT_TRUE(log.TakeLatest(entry));
  EXPECT_EQ(entry.code, -13);
  EXPECT_FALSE(log.TakeLatest(entry));  // nothing new
  EXPECT_LE(QDateTime::currentMSecsSinceEpoch() - entry.msSinceEpoch, 60000);
}

TEST(DeviceErrorLog, LineFormat) {
  const QDateTime t(QDate(2026, 3, 4), QTime(15, 6, 7));
  EXPECT_EQ(testapp::FormatErrorLine(t, QStringLiteral("Boom")),
            QStringLiteral("March-04-2026  03-06-07-PM : Boom"));
}

TEST(ServoMailbox, CarriesOutInOrderAndReportsResults) {
  testapp::ServoMailbox box;
  // Each reads as pending until Drain writes the library's answer through the pointer, so both
  // must outlive that call.
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  ASSERT_TRUE(box.Post({testapp::DeviceAction::kDisableForces, 0, 0, &first}));
  ASSERT_TRUE(box.Post({testapp::DeviceAction::kSetPinchLimits, 10, 20, &second}));
  EXPECT_EQ(first.load(), testapp::kRequestPending);
  EXPECT_FALSE(box.Empty());
  // No device holds handle 19 here: the library answers with its bad-handle code.
  EXPECT_EQ(box.Drain(19), 2);
  EXPECT_EQ(first.load(), -11);
  EXPECT_EQ(second.load(), -11);
  EXPECT_TRUE(box.Empty());
  EXPECT_EQ(box.Drain(19), 0);
}

TEST(ServoMailbox, RefusesWhenFull) {
  testapp::ServoMailbox box;
  for (uint32_t i = 0; i < testapp::ServoMailbox::kCapacity; ++i)
    ASSERT_TRUE(box.Post({testapp::DeviceAction::kReset}));
  // All kCapacity slots take a request; one more is refused, and the full Drain count shows that
  // the queued ones stayed.
  EXPECT_FALSE(box.Post({testapp::DeviceAction::kReset}));
  EXPECT_EQ(box.Drain(19), static_cast<int>(testapp::ServoMailbox::kCapacity));
  EXPECT_TRUE(box.Post({testapp::DeviceAction::kReset}));
}

TEST(ServoMailbox, OneProducerOneConsumerLoseNothing) {
  static testapp::ServoMailbox box;
  constexpr int kRequests = 20000;
  std::atomic<int> done{0};
  std::atomic<bool> stop{false};
  // The loop goes on while requests are queued, even after the stop: stop is set after the last
  // Post, so the remainder is drained before the thread ends.
  std::thread consumer([&] {
    while (!stop.load() || !box.Empty()) done += box.Drain(19);
  });
  // The index advances on an accepted Post only, so a full box means a retry and the final count
  // can be exact.
  for (int i = 0; i < kRequests;) {
    if (box.Post({testapp::DeviceAction::kEnableForces})) ++i;
  }
  stop = true;
  consumer.join();
  EXPECT_EQ(done.load(), kRequests);
}

TEST(ClampedVoltages, EachAxisWithinItsLimit) {
  static testapp::ServoContext context;
  // 0.9 is cut to 0.5, -0.9 to -0.5, and 0.2 passes; the three motors without a request must read
  // 0.
  const float requested[3] = {0.9f, -0.9f, 0.2f};
  const float limits[3] = {0.5f, 0.5f, 0.5f};
  testapp::commandClampedVoltages(context, requested, limits);
  const float expected[6] = {0.5f, -0.5f, 0.2f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(context.motorVoltages.Get(i), expected[i]) << i;
}

}  // namespace
