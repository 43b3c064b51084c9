#pragma once
// A full or failing disk, one call at a time. Linked into a test executable (library
// tandrel_write_faults, never into a deliverable) it stands in front of the C library's write,
// writev, pwrite, fsync, fdatasync, close, rename, renameat, renameat2, fflush and fclose. While
// armed it counts the calls on regular files under a folder (a descriptor or stream open for
// writing, a rename to a name there) and fails the one of the number asked for as the disk would
// (ENOSPC for a write, a flush or a rename, EIO for a sync or a close; a closed descriptor or
// stream is closed all the same). Writes the C library makes inside its streams are seen at the
// stream's fflush and fclose.
#include <string>
#include <vector>

namespace testsupport::write_faults {

// One call seen: its kind ("write", "fsync", "close", "rename", "fflush", "fclose", ...) and the
// file (for a rename, the new name).
struct Call {
  std::string kind;
  std::string path;
};

// Starts counting the calls on files under `folder` (an absolute path), leaving out those on the
// files named in `ignored`; the call of number `failAt` (1 the first) fails, none with 0.
void Arm(const std::string& folder, long failAt, const std::vector<std::string>& ignored = {});
// Stops counting; the calls seen since Arm, in order.
std::vector<Call> Disarm();
// Whether the library stands in front of the C library's calls in this process (false when the
// executable was linked without it, or a sanitizer's run-time took the names first and never
// passes them on).
bool Active();

}  // namespace testsupport::write_faults
