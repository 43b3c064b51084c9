// scripts/install-deps.sh and the machine's services: a tftpd-hpa it did not install is left as
// it was, and only the service that its own install of tftpd-hpa started is stopped again. The
// package and service tools are stand-ins on PATH that record each call, so nothing is installed
// and no service is touched.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/shell_word.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using scripttests::Quoted;
using testsupport::ReadText;
using testsupport::WriteText;

// Every tool through which a service can be started, stopped, enabled or disabled.
const std::vector<std::string> kServiceTools = {
    "systemctl",          "service",           "invoke-rc.d", "update-rc.d", "deb-systemd-invoke",
    "deb-systemd-helper", "start-stop-daemon", "initctl"};

class InstallDepsScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each stand-in writes its name and arguments to the record; sudo then runs its command.
    const std::string recorder = "#!/bin/sh\necho \"${0##*/} $*\" >>\"$INSTALL_DEPS_RECORD\"\n";
    for (const std::string& tool : kServiceTools) Tool(tool, recorder);
    Tool("apt-get", recorder);
    Tool("localedef", recorder);
    Tool("sudo", recorder + "exec \"$@\"\n");
    // The packages of INSTALL_DEPS_MISSING are not installed, every other one is; those of
    // INSTALL_DEPS_HELD are installed and held. Answers in the format asked for ($2 is -f=...).
    Tool("dpkg-query",
         "#!/bin/sh\nfor p in $INSTALL_DEPS_MISSING; do [ \"$p\" = \"$3\" ] && exit 1; done\n"
         "want=install\nfor p in $INSTALL_DEPS_HELD; do [ \"$p\" = \"$3\" ] && want=hold; done\n"
         "case \"$2\" in *db:Status-Status*) printf installed ;; *) printf '%s ok installed' \"$want\" ;; "
         "esac\n");
    Tool("locale", "#!/bin/sh\nprintf 'C\\nC.utf8\\nde_DE.utf8\\nPOSIX\\n'\n");
  }

  void Tool(const std::string& name, const std::string& script) {
    const fs::path path = tools_.path() / name;
    ASSERT_TRUE(WriteText(path, script));
    fs::permissions(path, fs::perms::owner_all);
  }

  // Runs the script with the stand-ins first on PATH; its exit status.
  int Run(const std::string& missing, const std::string& held = "") {
    const std::string command =
        "PATH=" + Quoted(tools_.path().string() + ":/usr/sbin:/usr/bin:/sbin:/bin") +
        " INSTALL_DEPS_RECORD=" + Quoted(record()) + " INSTALL_DEPS_MISSING=" + Quoted(missing) +
        " INSTALL_DEPS_HELD=" + Quoted(held) + " bash " +
        Quoted(std::string(TANDREL_SOURCE_DIR) + "/scripts/install-deps.sh") + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string record() const { return work_ / "record.txt"; }

  // The recorded calls of the service tools.
  std::vector<std::string> ServiceCalls() const {
    std::vector<std::string> calls;
    const std::string text = ReadText(record());
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      const std::string tool = line.substr(0, line.find(' '));
      for (const std::string& name : kServiceTools)
        if (tool == name) calls.push_back(line);
    }
    return calls;
  }

  testsupport::TempDir tools_{"install-deps-tools"};
  testsupport::TempDir work_{"install-deps"};
};

// A tftpd-hpa that was there before (also one the user holds at its version), and a run that
// installs other packages only: no service tool is called at all.
TEST_F(InstallDepsScript, LeavesAServiceItDidNotInstallAsItFoundIt) {
  const struct {
    const char* missing;
    const char* held;
  } cases[] = {{"", ""}, {"valgrind curl", ""}, {"", "tftpd-hpa"}, {"valgrind", "tftpd-hpa cmake"}};
  for (const auto& c : cases) {
    const std::string missing = c.missing;
    SCOPED_TRACE("missing: '" + missing + "', held: '" + c.held + "'");
    fs::remove(record());
    ASSERT_EQ(Run(missing, c.held), 0) << ReadText(record());
    EXPECT_EQ(ServiceCalls(), std::vector<std::string>{}) << ReadText(record());
    EXPECT_EQ(ReadText(record()).find("apt-get install") != std::string::npos, !missing.empty())
        << ReadText(record());
  }
}

// Installing tftpd-hpa starts its service; the script stops that service again, and touches no
// other.
TEST_F(InstallDepsScript, StopsTheServiceItsOwnInstallStarted) {
  ASSERT_EQ(Run("tftpd-hpa"), 0) << ReadText(record());
  const std::string text = ReadText(record());
  EXPECT_NE(text.find("apt-get install -y -qq --no-install-recommends tftpd-hpa\n"), std::string::npos)
      << text;
  const std::vector<std::string> calls = ServiceCalls();
  ASSERT_FALSE(calls.empty()) << text;
  for (const std::string& call : calls) EXPECT_NE(call.find(" tftpd-hpa"), std::string::npos) << call;
  const bool stopped = fs::is_directory("/run/systemd/system")
                           ? text.find("systemctl disable --now tftpd-hpa\n") != std::string::npos
                           : text.find("service tftpd-hpa stop\n") != std::string::npos;
  EXPECT_TRUE(stopped) << text;
  // The service tools come after the install that started the service.
  EXPECT_LT(text.find("apt-get install"), text.find(calls.front())) << text;
}

}  // namespace
