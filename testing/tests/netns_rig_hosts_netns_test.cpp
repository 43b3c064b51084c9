// The namespace rig's host entries: programs started in the PC namespace with `ip netns exec`
// resolve the names it was given, and the entries go with the rig.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "testing/netns_rig.h"

namespace {

TEST(NetnsRigHosts, SeenThroughIpNetnsExecAndRemovedWithTheRig) {
  std::string folder;
  {
    std::unique_ptr<testsupport::NetnsRig> rig = testsupport::NetnsRigForTest();
    if (!rig) return;
    std::string error;
    ASSERT_TRUE(rig->AddPcHost("ET1111111.local", testsupport::NetnsRig::kDeviceAddress, &error)) << error;
    ASSERT_TRUE(rig->AddPcHost("ET2222222.local", "169.254.77.9", &error)) << error;
    folder = "/etc/netns/" + rig->pcNamespace();
    std::string output;
    EXPECT_EQ(testsupport::RunProgram(
                  {"ip", "netns", "exec", rig->pcNamespace(), "getent", "hosts", "ET1111111.local"}, &output),
              0)
        << output;
    EXPECT_EQ(output.substr(0, output.find_first_of(" \t")), testsupport::NetnsRig::kDeviceAddress);
    EXPECT_EQ(testsupport::RunProgram(
                  {"ip", "netns", "exec", rig->pcNamespace(), "getent", "hosts", "ET2222222.local"}, &output),
              0);
    EXPECT_NE(testsupport::RunProgram({"getent", "hosts", "ET1111111.local"}, &output), 0)
        << "the host's own /etc/hosts is untouched";
  }
  struct stat info {};
  EXPECT_NE(::stat(folder.c_str(), &info), 0) << folder;
}

}  // namespace
