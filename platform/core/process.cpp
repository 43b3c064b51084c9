/*
 * Starts child programs with posix_spawn, polls for their end with waitpid, and looks up
 * executables and a system folder through environment variables. RunProcess ties the two process
 * steps together: it spawns, waits up to a time limit, and on a timeout kills the child's whole
 * group. That kill depends on the spawn step having made the child the leader of its own group. A
 * started child has to be waited for by its parent, or it stays behind as a zombie.
 */
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/paths.h"

// POSIX leaves this declaration to the program; it is handed to posix_spawn so the child inherits
// the caller's environment.
extern char** environ;

namespace platform {

ProcessId CurrentProcessId() { return static_cast<ProcessId>(::getpid()); }

std::string SystemDirectory(const void* addressInModule) {
  // An empty variable counts as unset, so the result falls back to the module's folder in both
  // cases.
  if (std::optional<std::string> windir = GetEnvironment("windir"); windir && !windir->empty()) {
    return *windir;
  }
  return ModuleDirectory(addressInModule);
}

ProcessId StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                               int* error) {
  if (error != nullptr) *error = 0;
  if (program.empty()) {
    if (error != nullptr) *error = ENOENT;
    return 0;
  }
  // The array borrows the strings' own buffers, so both parameters must outlive the spawn call.
  // The two extra slots are for the program name in front and the null that ends the list.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  // The posix_spawn calls return their error number instead of setting errno, so result carries
  // the first failure down to *error.
  int result = ::posix_spawnattr_init(&attributes);
  if (result == 0) {
    // A group of its own: a terminal's Ctrl-C to the caller's group does not reach it.
    result = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (result == 0) result = ::posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    // posix_spawn, not posix_spawnp: the path is used as given, never searched for.
    if (result == 0)
      result = ::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (result == 0) return static_cast<ProcessId>(child);
  }
  if (error != nullptr) *error = result;
  return 0;
}

bool WaitForProcess(ProcessId process, uint32_t timeoutMs, int* exitStatus) {
  // waitpid gives 0 and negative ids a wider meaning (a process group or any child), so they are
  // refused before they could reap some other child.
  if (process <= 0) return false;
  const uint32_t start = TickCountMs();
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(static_cast<pid_t>(process), &status, WNOHANG);
    if (done == static_cast<pid_t>(process)) {
      if (exitStatus != nullptr) {
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      return true;
    }
    if (done < 0 && errno != EINTR) return false;
    // Tested after waitpid, so a timeout of 0 still polls once.
    if (TickCountMs() - start >= timeoutMs) return false;
    SleepMs(1);
  }
}

std::string FindProgramOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const std::optional<std::string> path = GetEnvironment("PATH");
  if (!path) return {};
  size_t begin = 0;
  for (;;) {
    const size_t end = path->find(':', begin);
    const std::string_view folder =
        std::string_view(*path).substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // An empty entry is the current folder, as the shell has it.
    std::string candidate(folder.empty() ? std::string_view(".") : folder);
    candidate += '/';
    candidate += name;
    struct stat info {};
    // Folders often carry the execute bit too, so access alone would accept them.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return {};
    begin = end + 1;
  }
}

ProcessRun RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                      uint32_t timeoutMs, int* exitStatus, int* error) {
  int spawnError = 0;
  const ProcessId child = StartDetachedProcess(program, arguments, &spawnError);
  if (error != nullptr) *error = spawnError;
  if (child == 0) return ProcessRun::kCannotStart;
  if (WaitForProcess(child, timeoutMs, exitStatus)) return ProcessRun::kExited;
  // The child leads a group of its own: whatever it started goes with it.
  ::kill(-static_cast<pid_t>(child), SIGKILL);
  // Collects the killed child so that no zombie remains; a signal that interrupts the wait only
  // repeats it.
  int status = 0;
  while (::waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {
  }
  return ProcessRun::kTimedOut;
}

}  // namespace platform
