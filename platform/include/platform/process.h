#pragma once
// Starting other programs: the arguments go to the program one by one, never through a shell,
// so no character of an argument can change what runs.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using ProcessId = int32_t;

ProcessId CurrentProcessId();

// The folder that the package's own programs and libraries are installed in (the system
// directory of the original platform): $windir when set, else the folder of the binary that
// holds `addressInModule`. Empty when neither is known.
std::string SystemDirectory(const void* addressInModule);

// Starts `program` (a path) with `arguments` as its argv[1..], detached from the caller in a
// process group of its own; the caller's environment and inheritable descriptors pass on. The
// new process id, or 0 when the program could not be started (`error`, when given, is then the
// errno value).
ProcessId StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                               int* error = nullptr);

// Waits up to `timeoutMs` for a process started by this one to end; true with its exit status
// (the signal number + 128 when a signal ended it), false when it is still running or is no
// child of this process.
bool WaitForProcess(ProcessId process, uint32_t timeoutMs, int* exitStatus = nullptr);

// The first file named `name` in the folders of $PATH that is a regular file this process may
// execute; empty when there is none. A name holding '/' or an empty name is never searched for.
std::string FindProgramOnPath(const std::string& name);

enum class ProcessRun { kExited, kCannotStart, kTimedOut };

// Starts `program` (a path) with `arguments` as above and waits up to `timeoutMs` for it. A
// program still running then is killed (with its process group) and reaped: kTimedOut.
// kExited gives its exit status; kCannotStart the errno value in `error`.
ProcessRun RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                      uint32_t timeoutMs, int* exitStatus, int* error = nullptr);

}  // namespace platform
