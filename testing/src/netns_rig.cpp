// The network-namespace rig, driven through iproute2.
#include "testing/netns_rig.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/socket.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr const char* kPrefix = "tdrl-";
constexpr const char* kNetnsEtc = "/etc/netns";

// rmdir takes only an empty folder, so one that holds anything besides the hosts file stays.
void RemoveHostsFolder(const std::string& folder) {
  ::unlink((folder + "/hosts").c_str());
  ::rmdir(folder.c_str());
}

// The pointers lead into the strings of `argv`, which must stay alive and unchanged until the
// spawn has returned. The null at the end is what the spawn call stops at.
std::vector<char*> ArgumentVector(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string Joined(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

// The entries of `folder` named for a rig of a process that has died; false when the folder
// cannot be read.
bool DeadRigEntries(const char* folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return false;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind(kPrefix, 0) != 0) continue;
    // strtol stops at the first character that is no digit: "tdrl-4711-0-pc" gives 4711. A name
    // without a number gives 0 and is passed over.
    const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
    // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH proves it gone,
    // since EPERM would mean a living process of another user. The pid must be positive, as kill
    // takes 0 and negative numbers for process groups.
    if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) names->push_back(name);
  }
  ::closedir(dir);
  return true;
}

// Rigs are named "tdrl-<pid>-<n>-pc"/"-dev"; those of dead processes are removed.
void RemoveAbandonedRigs() {
  std::vector<std::string> stale;
  if (!DeadRigEntries("/run/netns", &stale)) return;
  // The names were gathered first, so the folder does not change while it is being read.
  for (const std::string& name : stale) {
    // A failed delete is passed over, since another test process may be removing the same
    // leftovers.
    std::string ignored;
    RunProgram({"ip", "netns", "delete", name}, &ignored);
  }
  // Host entries of rigs whose process died.
  std::vector<std::string> folders;
  if (DeadRigEntries(kNetnsEtc, &folders)) {
    for (const std::string& name : folders) RemoveHostsFolder(std::string(kNetnsEtc) + "/" + name);
  }
}

// Waits until `interface` in namespace `ns` is operationally up with its queue attached (no
// longer the "noop" queue of a link without carrier); false with `error` after 30 s.
bool WaitUntilLinkIsUp(const std::string& ns, const char* interface, std::string* error) {
  std::string output;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const int status = RunProgram({"ip", "-n", ns, "-o", "link", "show", "dev", interface}, &output);
    // Both are asked for, because a link can be reported without its final queue while the kernel
    // is still at work on it.
    if (status == 0 && output.find("state UP") != std::string::npos &&
        output.find("qdisc noop") == std::string::npos)
      return true;
    // Checked after the query, so at least one query is made and the error can quote the last
    // state seen.
    if (std::chrono::steady_clock::now() > end) {
      *error = std::string(interface) + " in " + ns + " did not come up: " + output;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// Finds the program through PATH, gathers its standard output and error together in `output`, and
// waits for its end. Gives the exit status, 128 plus the signal's number for a killed program
// (SIGKILL, 9, gives 137), or -1 when the pipe or the program could not be started.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  output->clear();
  int pipeFds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child, which writes through the
  // copies made on 1 and 2.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = -1;
  std::vector<char*> args = ArgumentVector(argv);
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    *output = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return -1;
  }
  char buffer[512];
  // Read to the end before waiting: a child that fills the pipe would otherwise block while we
  // wait for it. The end comes only when no write end is left open, which is why ours was closed
  // above.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output->append(buffer, size_t(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  // A signal may interrupt the wait; without another try the child would stay unreaped and
  // `status` unset.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Tells two kinds of failure apart: `unavailable` stays true while the machine may simply not
// allow namespaces (no root, or the first "ip netns add" fails) and is false once one was made,
// when a failure is a real error. NetnsRigForTest turns the first into a skip and the second into
// a failed test.
std::unique_ptr<NetnsRig> NetnsRig::Create(std::string* why, bool* unavailable) {
  *unavailable = true;
  if (::geteuid() != 0) {
    *why = "network namespaces need root";
    return nullptr;
  }
  RemoveAbandonedRigs();

  // The counter keeps rigs of one process apart, the pid those of different processes:
  // "tdrl-4711-0-pc", then "tdrl-4711-1-pc". The pid must directly follow the prefix, where
  // DeadRigEntries reads it.
  static std::atomic<int> sequence{0};
  const std::string base = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(sequence++);
  std::unique_ptr<NetnsRig> rig(new NetnsRig);
  rig->pc_ = base + "-pc";
  rig->device_ = base + "-dev";

  std::string error;
  if (!rig->Run({"ip", "netns", "add", rig->pc_}, &error)) {
    *why = "ip netns is not usable here: " + error;
    return nullptr;  // the destructor removes whatever was made
  }
  // Noted only after it was made, so the destructor deletes no namespace this rig did not create.
  rig->created_.push_back(rig->pc_);
  *unavailable = false;
  if (!rig->Run({"ip", "netns", "add", rig->device_}, &error)) {
    *why = error;
    return nullptr;
  }
  rig->created_.push_back(rig->device_);

  if (!rig->Link(rig->device_, kPcInterface, kDeviceInterface, std::string(kPcAddress) + "/16",
                 std::string(kDeviceAddress) + "/16", &error)) {
    *why = error;
    return nullptr;
  }
  return rig;
}

// Joins pc_ and `ns` by a veth pair with one end in each, gives both ends their addresses, brings
// them up and waits until they carry packets. Stops at the first step that fails, leaving the
// clean-up to the destructor.
bool NetnsRig::Link(const std::string& ns, const char* pcInterface, const char* deviceInterface,
                    const std::string& pcAddress, const std::string& deviceAddress, std::string* error) {
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "add", pcInterface, "netns", pc_, "type", "veth", "peer", "name", deviceInterface,
       "netns", ns},
      {"ip", "-n", pc_, "address", "add", pcAddress, "dev", pcInterface},
      {"ip", "-n", ns, "address", "add", deviceAddress, "dev", deviceInterface},
      {"ip", "-n", pc_, "link", "set", "lo", "up"},
      {"ip", "-n", ns, "link", "set", "lo", "up"},
      {"ip", "-n", pc_, "link", "set", pcInterface, "up"},
      {"ip", "-n", ns, "link", "set", deviceInterface, "up"},
  };
  for (const auto& step : steps) {
    if (!Run(step, error)) return false;
  }
  // The kernel brings a link's carrier and queue up after "set up" returns, from a work queue
  // that a loaded machine runs late; until then every packet sent on it is dropped silently.
  const std::pair<std::string, const char*> links[] = {{pc_, pcInterface}, {ns, deviceInterface}};
  // Both ends are waited for, since packets go both ways and each end comes up on its own.
  for (const auto& [in, interface] : links) {
    if (!WaitUntilLinkIsUp(in, interface, error)) return false;
  }
  return true;
}

// A further call after a success does nothing and returns true. The namespace goes into created_
// at once, so that it is removed even if the link fails, but into secondDevice_ only when the link
// is up, so StartSecondDevice refuses a half-built adapter.
bool NetnsRig::AddSecondAdapter(std::string* error) {
  if (!secondDevice_.empty()) return true;
  // "<base>-pc" gives "<base>-dev2", which the clean-up of abandoned rigs knows by its prefix.
  const std::string ns = pc_.substr(0, pc_.size() - 3) + "-dev2";
  if (!Run({"ip", "netns", "add", ns}, error)) return false;
  created_.push_back(ns);
  if (!Link(ns, kSecondPcInterface, kSecondDeviceInterface, std::string(kSecondPcAddress) + "/24",
            std::string(kSecondDeviceAddress) + "/24", error))
    return false;
  secondDevice_ = ns;
  return true;
}

// Processes go first, as a running one would keep its namespace alive after the name is deleted.
// Stop takes the pid out of children_, which is what ends the loop.
NetnsRig::~NetnsRig() {
  while (!children_.empty()) Stop(children_.back());
  if (!hostsFolder_.empty()) RemoveHostsFolder(hostsFolder_);
  // Deleting a namespace removes its end of the veth pair, which removes the other end too.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    std::string ignored;
    RunProgram({"ip", "netns", "delete", *it}, &ignored);
  }
}

bool NetnsRig::Run(const std::vector<std::string>& argv, std::string* error) {
  std::string output;
  const int status = RunProgram(argv, &output);
  if (status == 0) return true;
  *error = Joined(argv) + " failed (" + std::to_string(status) + "): " + output;
  return false;
}

// Runs `body` on a thread of its own, because setns moves only the calling thread; the caller's
// network stays as it was and nothing has to be switched back. Sockets opened in `body` belong to
// the namespace for good and may be used from other threads later. True means only that `body` was
// run, so it must report its own failures. An exception leaving it would end the process.
bool NetnsRig::RunIn(const std::string& ns, const std::function<void()>& body, std::string* error) const {
  bool entered = false;
  std::thread thread([&] {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = "open namespace " + ns + ": " + std::strerror(errno);
      return;
    }
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    if (!ok) *error = "setns " + ns + ": " + std::strerror(errno);
    ::close(fd);
    if (!ok) return;
    entered = true;
    body();
  });
  thread.join();
  return entered;
}

std::unique_ptr<sim::NetDevice> NetnsRig::StartDevice(const std::string& hostName, uint16_t port,
                                                      std::string* error, std::optional<int> model,
                                                      std::optional<std::array<uint8_t, 16>> key) const {
  return StartDeviceIn(device_, kDeviceAddress, hostName, port, error, model, key);
}

std::unique_ptr<sim::NetDevice> NetnsRig::StartSecondDevice(
    const std::string& hostName, uint16_t port, std::string* error, std::optional<int> model,
    std::optional<std::array<uint8_t, 16>> key) const {
  if (secondDevice_.empty()) {
    *error = "the rig has no second adapter";
    return nullptr;
  }
  return StartDeviceIn(secondDevice_, kSecondDeviceAddress, hostName, port, error, model, key);
}

std::unique_ptr<sim::NetDevice> NetnsRig::StartDeviceIn(const std::string& ns, const char* address,
                                                        const std::string& hostName, uint16_t port,
                                                        std::string* error, std::optional<int> model,
                                                        std::optional<std::array<uint8_t, 16>> key) const {
  sim::NetDeviceConfig config;
  config.hostName = hostName;
  config.address = address;
  config.udpPort = port;
  // Without a model the config's arm stays as it is by default.
  if (model) {
    sim::ArmOptions arm;
    arm.modelType = *model;
    config.arm = arm;
  }
  config.key = key;
  std::unique_ptr<sim::NetDevice> device;
  // Kept apart from `error`, which Start may fill; it is copied over only when the namespace could
  // not be entered and Start never ran.
  std::string entering;
  if (!RunIn(
          ns, [&] { device = sim::NetDevice::Start(config, sim::MdnsListen{}, error); }, &entering))
    *error = entering;
  return device;
}

// "ip netns exec" mounts the files of /etc/netns/<name> over those in /etc, so programs begun by
// Spawn see these entries. The first call must come before the Spawn of a program that needs them.
// A body given to RunIn changes only its network and still sees the machine's own hosts file.
bool NetnsRig::AddPcHost(const std::string& name, const std::string& address, std::string* error) {
  if (hostsFolder_.empty()) {
    const std::string folder = std::string(kNetnsEtc) + "/" + pc_;
    // The parent folder may exist already, but the rig's own must be new.
    if ((::mkdir(kNetnsEtc, 0755) != 0 && errno != EEXIST) || ::mkdir(folder.c_str(), 0755) != 0) {
      *error = "cannot make " + folder + ": " + std::strerror(errno);
      return false;
    }
    // Set only once the folder is made, as the destructor removes whatever is named here.
    hostsFolder_ = folder;
    hosts_ = "127.0.0.1\tlocalhost\n::1\tlocalhost\n";
  }
  hosts_ += address + "\t" + name + "\n";
  const std::string path = hostsFolder_ + "/hosts";
  // The whole text is written again each time, into the same file rather than a new one, so
  // programs that already have it mounted see the added host.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool written = fd >= 0 && ::write(fd, hosts_.data(), hosts_.size()) == ssize_t(hosts_.size());
  if (fd >= 0) ::close(fd);
  if (!written) *error = "cannot write " + path + ": " + std::strerror(errno);
  return written;
}

// Without waiting, starts a program whose output goes where the test's own goes. "ip netns exec"
// replaces itself with the program, so the pid is the program's own. Success means only that ip
// was started; a program it cannot run shows up later in the status from Stop.
pid_t NetnsRig::Spawn(const std::string& ns, const std::vector<std::string>& argv, std::string* error) {
  std::vector<std::string> full = {"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args = ArgumentVector(full);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (spawned != 0) {
    *error = "cannot start " + Joined(full) + ": " + std::strerror(spawned);
    return -1;
  }
  children_.push_back(pid);
  return pid;
}

std::unique_ptr<NetnsRig> NetnsRigForTest() {
  std::string why;
  bool unavailable = false;
  std::unique_ptr<NetnsRig> rig = NetnsRig::Create(&why, &unavailable);
  if (!rig && unavailable) {
    // GTEST_SKIP and FAIL return from the function they stand in and need it to be void, hence the
    // lambdas. The test itself runs on, so it must check for a null rig and return.
    [&] { GTEST_SKIP() << "no network namespaces: " << why; }();
  } else if (!rig) {
    [&] { FAIL() << why; }();
  }
  return rig;
}

// A malformed address marks the test as failed but does not stop it.
uint32_t RigAddress(const char* dotted) {
  uint32_t address = 0;
  EXPECT_TRUE(platform::ParseIpv4Address(dotted, &address)) << dotted;
  return address;
}

// Gives the raw status of waitpid, to be read with WIFEXITED and its like: an exit with 3 comes
// back as 768. It is 0 when there was nothing to wait for.
int NetnsRig::Stop(pid_t pid) {
  // Forgotten before it is reaped, so the destructor never signals a pid the system may have given
  // to another process.
  std::erase(children_, pid);
  int status = 0;
  ::kill(pid, SIGTERM);
  // SIGTERM leaves the program this long to end by itself; SIGKILL, which cannot be caught,
  // follows.
  for (int i = 0; i < 300; ++i) {  // 3 s
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the program still runs. An error other than an interruption, such as
    // no such child, ends the wait too.
    if (done == pid || (done < 0 && errno != EINTR)) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace testsupport
