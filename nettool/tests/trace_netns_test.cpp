// The trace buffer over TFTP in the namespace rig: tftpd-hpa's in.tftpd serves the simulated
// device's trace file as "trbuf" in the device's namespace; the tool's client (curl, started
// in the PC namespace through `ip netns exec`, which gives it the rig's host entries) fetches it
// by the device's host name into "trbuf.dat", which is decoded to the exact text, also under a
// comma-decimal locale. An existing trbuf.dat is kept, and a failed fetch leaves nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "sim/netdevice_trace.h"
#include "src/trace_buffer.h"
#include "src/trace_fetch.h"
#include "testing/comma_locale.h"
#include "testing/file_text.h"
#include "testing/netns_rig.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

constexpr const char* kTftpServer = "/usr/sbin/in.tftpd";
constexpr const char* kHost = "ET7654321.local";

std::vector<sim::TraceSample> Samples() {
  std::vector<sim::TraceSample> samples(4);
  for (size_t i = 0; i < samples.size(); ++i) {
    sim::TraceSample& s = samples[i];
    s.secs = 100.25 + double(i);
    s.deltaT = 0.0001;
    s.rawCurrent = 0.5 + 0.125 * double(i);
    s.err = -0.75;
    s.counts = 1500 - int32_t(i) * 1000;
    s.pos = uint16_t(65535 - i);
  }
  return samples;
}

// delta_t, raw current, err and pos; records 0 and 2 are written.
constexpr uint32_t kMask = 0x0001 | 0x0002 | 0x0080 | 0x0800 | 0x1000;
constexpr const char* kDecoded =
    "secs 1delta_t 1raw_current 1err 1counts 1pos secs 2delta_t 2raw_current 2err 2counts 2pos "
    "secs 3delta_t 3raw_current 3err 3counts 3pos \n"
    "100.250000 0.000100 0.500000 -0.750000 1500 65535 102.250000 0.000100 0.750000 -0.750000 -500 65533 ";

// in.tftpd listens on the device's port 69 once its socket shows in the namespace's table.
bool TftpListening(const testsupport::NetnsRig& rig) {
  bool listening = false;
  std::string error;
  rig.RunIn(
      rig.deviceNamespace(),
      [&] {
        const std::string table = testsupport::ReadText("/proc/thread-self/net/udp");
        listening = table.find(":0045 ") != std::string::npos;
      },
      &error);
  return listening;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Decodes the file into trbuf.out beside it, as the window does.
std::string DecodeFile(const std::string& path) {
  const std::string outPath = TraceOutputPath(path);
  EXPECT_EQ(platform::WriteUserFile(outPath, DecodeTraceText(testsupport::ReadText(path), kMask)),
            platform::UserFileWrite::kWritten);
  return testsupport::ReadText(outPath);
}

class TraceOverTftp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::PathExists(kTftpServer)) GTEST_SKIP() << "tftpd-hpa is not installed";
    rig_ = testsupport::NetnsRigForTest();
    if (!rig_) return;
    // The server changes to the folder and drops to "nobody": both must be readable to it.
    ASSERT_EQ(::chmod(served_.path().c_str(), 0755), 0);
    ASSERT_TRUE(sim::WriteTraceBuffer(served_ / "trbuf", Samples()));
    std::string error;
    server_ =
        rig_->Spawn(rig_->deviceNamespace(),
                    {kTftpServer, "--foreground", "--listen", "--secure", "--address",
                     std::string(testsupport::NetnsRig::kDeviceAddress) + ":69", served_.path().string()},
                    &error);
    ASSERT_GT(server_, 0) << error;
    const uint32_t start = platform::TickCountMs();
    while (!TftpListening(*rig_) && platform::TickCountMs() - start < 10'000) platform::SleepMs(20);
    ASSERT_TRUE(TftpListening(*rig_)) << "in.tftpd did not start";
    ASSERT_TRUE(rig_->AddPcHost(kHost, testsupport::NetnsRig::kDeviceAddress, &error)) << error;

    // The client the tool finds on its search path enters the PC namespace first.
    const std::string wrapper = bin_ / "curl";
    ASSERT_TRUE(testsupport::WriteText(
        wrapper, "#!/bin/sh\nexec ip netns exec '" + rig_->pcNamespace() + "' /usr/bin/curl \"$@\"\n"));
    ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
    path_.Set(bin_.path().string() + ":/usr/sbin:/usr/bin:/sbin:/bin");
  }

  testsupport::TempDir served_{"tftproot"};
  testsupport::TempDir bin_{"tftpbin"};
  testsupport::TempDir work_{"tftpwork"};
  testsupport::ScopedEnv path_{
      "PATH", std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt};
  std::unique_ptr<testsupport::NetnsRig> rig_;
  pid_t server_ = -1;
};

TEST_F(TraceOverTftp, FetchedByHostNameAndDecodedToTheExactText) {
  ASSERT_EQ(FetchTraceBuffer(kHost, work_.path().string()), TraceFetch::kFetched);
  const std::vector<uint8_t> expected = sim::EncodeTraceBuffer(Samples());
  EXPECT_EQ(testsupport::ReadText(work_ / "trbuf.dat"), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(Names(work_.path().string()), std::vector<std::string>{"trbuf.dat"})
      << "no temporary file is left";
  EXPECT_EQ(DecodeFile(work_ / "trbuf.dat"), kDecoded);
  {
    testsupport::ScopedCommaLocale comma;
    if (comma.Active()) {
      EXPECT_EQ(DecodeFile(work_ / "trbuf.dat"), kDecoded) << "under " << comma.Name();
    } else {
      ADD_FAILURE() << "no comma-decimal locale: " << comma.Reason();
    }
  }

  // An earlier trace file is never overwritten: the fetch counts as failed and leaves it whole.
  ASSERT_TRUE(testsupport::WriteText(work_ / "trbuf.dat", "mine"));
  EXPECT_EQ(FetchTraceBuffer(kHost, work_.path().string()), TraceFetch::kFailed);
  EXPECT_EQ(testsupport::ReadText(work_ / "trbuf.dat"), "mine");
  EXPECT_EQ(Names(work_.path().string()), (std::vector<std::string>{"trbuf.dat", "trbuf.out"}));
}

TEST_F(TraceOverTftp, AFailedFetchLeavesNoFile) {
  ASSERT_EQ(::unlink((served_ / "trbuf").c_str()), 0);
  EXPECT_EQ(FetchTraceBuffer(kHost, work_.path().string()), TraceFetch::kFailed);
  EXPECT_TRUE(Names(work_.path().string()).empty());
  // A refused host name starts nothing.
  EXPECT_EQ(FetchTraceBuffer("ET7654321.local; rm -rf /", work_.path().string()), TraceFetch::kCannotStart);
  EXPECT_TRUE(Names(work_.path().string()).empty());
}

}  // namespace
