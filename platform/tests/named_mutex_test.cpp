/*
 * Drives NamedMutex and RuntimeDirectory against real lock files, threads and forked processes.
 * The fixture points XDG_RUNTIME_DIR at a fresh folder, so a name such as ServoLoop becomes
 * ServoLoop.lock there and the tests cannot meet a lock from outside. Contention needs a second
 * process, because handles within one process share the lock; Holder supplies it and talks to the
 * test through pipes. Forked children report through their exit status or a pipe and leave with
 * _exit, so they do not run on into the parent's test code.
 */
#include "platform/named_mutex.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

// Descriptors of this process open on `path`, and whether all of them close on exec.
int OpenDescriptorsOn(const std::string& path, bool* allCloseOnExec) {
  int count = 0;
  *allCloseOnExec = true;
  // The iterator's own descriptor shows up in this listing too, but its link names the fd folder
  // and so does not match the path.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code, a descriptor whose link cannot be read gives an empty path and is passed
    // over instead of throwing.
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
    ++count;
    const int fd = std::stoi(entry.path().filename().string());
    if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) *allCloseOnExec = false;
  }
  return count;
}

// The order of the members matters: env_ is built from the path of runtime_, and being destroyed
// in reverse order it goes before the folder does.
class NamedMutexTest : public ::testing::Test {
 protected:
  testsupport::TempDir runtime_;
  testsupport::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path()};
};

TEST_F(NamedMutexTest, OneCloseOnExecLockFilePerProcess) {
  auto first = NamedMutex::Open("ServoLoop");
  auto second = NamedMutex::Open("ServoLoop");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Path(), runtime_ / "ServoLoop.lock");
  struct stat st {};
  ASSERT_EQ(stat(first->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  bool closeOnExec = false;
  // Two handles are open here, yet the count must be 1, so the second Open has to reuse the
  // descriptor of the first.
  EXPECT_EQ(OpenDescriptorsOn(first->Path(), &closeOnExec), 1);
  EXPECT_TRUE(closeOnExec);
  first.reset();
  second.reset();
  // The path is put together again because the handles that could report it are gone.
  EXPECT_EQ(OpenDescriptorsOn(runtime_ / "ServoLoop.lock", &closeOnExec), 0) << "closed with its last handle";
}

TEST_F(NamedMutexTest, NamesAndFoldersThatWouldLeadElsewhereAreRefused) {
  for (const char* name : {"", ".", "..", "a/b", "../ServoLoop"})
    EXPECT_EQ(NamedMutex::Open(name), nullptr) << '"' << name << '"';

  // The link's target does not exist, so an open that followed the link while creating would make
  // it. The exists check below would then find the file.
  ASSERT_EQ(symlink((runtime_ / "elsewhere").c_str(), (runtime_ / "Linked.lock").c_str()), 0);
  EXPECT_EQ(NamedMutex::Open("Linked"), nullptr) << "a symlinked lock file is not followed";
  EXPECT_FALSE(std::filesystem::exists(runtime_ / "elsewhere"));

  // Both values are refused outright: the relative one is not resolved against the working
  // directory, and the mutex does not fall back to another folder.
  for (const char* folder : {"relative/run", "/nonexistent/tandrel-run"}) {
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR", std::string(folder));
    EXPECT_EQ(RuntimeDirectory(), "") << folder;
    EXPECT_EQ(NamedMutex::Open("ServoLoop"), nullptr) << folder;
  }
}

// A lock that cannot be opened says which path and why, as the user must fix it.
TEST_F(NamedMutexTest, ALockThatCannotBeOpenedNamesThePathAndTheReason) {
  struct Case {
    const char* what;
    // Sets up the obstacle in the given folder and returns whether that worked, so a failed setup
    // is not mistaken for the refusal under test.
    std::function<bool(const std::filesystem::path& runtime)> prepare;
    std::string runtimeDir;  // XDG_RUNTIME_DIR, "" for the fixture's
    std::string path;        // the path named, relative to the fixture's folder when not absolute
    std::string reason;      // a part of the reason
  };
  const Case cases[] = {
      {"a folder in the lock file's place",
       [](const std::filesystem::path& r) { return std::filesystem::create_directory(r / "ServoLoop.lock"); },
       "", "ServoLoop.lock", "Is a directory"},
      {"a symbolic link in its place",
       [](const std::filesystem::path& r) {
         return symlink((r / "elsewhere").c_str(), (r / "ServoLoop.lock").c_str()) == 0;
       },
       "", "ServoLoop.lock", "Too many levels of symbolic links"},
      {"a runtime folder that is not there", [](const std::filesystem::path&) { return true; },
       "/nonexistent/tandrel-run", "/nonexistent/tandrel-run", "No such file or directory"},
      {"a runtime folder that is no absolute path", [](const std::filesystem::path&) { return true; }, "run",
       "run", "not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a folder of its own, since the first two put different things at the same
    // ServoLoop.lock. An empty runtimeDir selects this folder.
    testsupport::TempDir runtime;
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR",
                               c.runtimeDir.empty() ? runtime.path().string() : c.runtimeDir);
    ASSERT_TRUE(c.prepare(runtime.path()));
    NamedMutexFailure failure;
    EXPECT_EQ(NamedMutex::Open("ServoLoop", &failure), nullptr);
    // An absolute path, or one equal to runtimeDir, is expected as written, such as "run".
    // "ServoLoop.lock" is neither, so it is looked for below this case's folder.
    const std::string path =
        c.path.front() == '/' || c.runtimeDir == c.path ? c.path : (runtime.path() / c.path).string();
    EXPECT_EQ(failure.path, path);
    EXPECT_NE(failure.reason.find(c.reason), std::string::npos) << failure.reason;
  }
}

// A lock file another user left (a root run, say) is refused to this user with the system's
// reason; the child drops to an unprivileged user when the test runs as root.
TEST_F(NamedMutexTest, AnotherUsersLockFileIsRefusedWithTheSystemsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to leave a file this process's user cannot open";
  const std::string path = runtime_ / "ServoLoop.lock";
  // The one check covers both calls, because close fails on the -1 that a failed open returns.
  ASSERT_EQ(close(open(path.c_str(), O_CREAT | O_RDWR, 0600)), 0);
  // Lets the unprivileged child enter the folder, so that what stops it is the 0600 mode of the
  // file inside.
  ASSERT_EQ(chmod(runtime_.path().c_str(), 0777), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    // The group has to go first: once setuid has given up root, setgid to a foreign group is no
    // longer permitted.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    NamedMutexFailure failure;
    if (NamedMutex::Open("ServoLoop", &failure) != nullptr) _exit(1);
    // The path goes on the first line and the reason after it; the parent splits at the first
    // newline.
    const std::string told = failure.path + "\n" + failure.reason;
    _exit(write(pipeFds[1], told.data(), told.size()) == static_cast<ssize_t>(told.size()) ? 0 : 3);
  }
  // While the parent keeps its own copy of the write end open, the read loop below would never see
  // the end of the pipe.
  close(pipeFds[1]);
  std::string told;
  char buffer[512];
  // Reads to the end before waiting for the child, so the child cannot be stuck writing into a
  // full pipe while the parent waits for its exit.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    told.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 3 stands for a message that could not be written in full.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "1: opened; 2: could not drop privileges";
  EXPECT_EQ(told.substr(0, told.find('\n')), path);
  EXPECT_NE(told.find("Permission denied"), std::string::npos) << told;
}

// Acquisitions are counted for the process, not for a handle or a thread. The two waits make the
// count 2, the release through b on another thread leaves 1, the release through a leaves 0, and
// one more release is refused.
TEST_F(NamedMutexTest, TheProcessHoldsTheLockAndAnyThreadReleasesIt) {
  auto a = NamedMutex::Open("ServoLoop");
  auto b = NamedMutex::Open("ServoLoop");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(a->Release()) << "not held";
  EXPECT_EQ(a->Wait(0), WaitResult::Signaled);
  EXPECT_TRUE(b->IsHeld()) << "handles of one name share the process's lock";
  EXPECT_EQ(b->Wait(0), WaitResult::Signaled) << "the holding process acquires again at once";

  bool released = false;
  // The join comes before released is read, so the thread's write is complete and visible.
  std::thread([&] { released = b->Release(); }).join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(a->IsHeld()) << "acquired twice, released once";
  EXPECT_TRUE(a->Release());
  EXPECT_FALSE(a->IsHeld());
  EXPECT_FALSE(b->Release());
}

// A child process that takes the lock and lets go of it when told.
enum class LetGo { Release, ExitHolding, Killed };

// The child first sends 'L' if it got the lock or 'F' if not, then waits for one byte. 'R' makes
// it release and answer 'r' or 'f'; another byte, or the closing of the pipe, makes it exit still
// holding. A caller should take the first Reply before LetGoOf, or the two answers get mixed up.
class Holder {
 public:
  explicit Holder(const std::string& name) {
    int up[2], down[2];
    // On failure pid_ stays -1, which started() reports and the destructor takes as nothing to
    // clean up.
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      // If the child kept this write end, its reads would not end when the parent closes the pipe.
      close(down[1]);
      auto mutex = NamedMutex::Open(name);
      // A wait of 0 makes the child answer at once, also when another process has the lock.
      const char got = mutex && mutex->Wait(0) == WaitResult::Signaled ? 'L' : 'F';
      (void)!write(up[1], &got, 1);
      char command = 0;
      if (read(down[0], &command, 1) == 1 && command == 'R') {
        const char done = mutex->Release() ? 'r' : 'f';
        (void)!write(up[1], &done, 1);
        // Stays alive after releasing until the parent closes the pipe, so that the lock becomes
        // free through Release and not through the exit.
        while (read(down[0], &command, 1) > 0) {
        }
      }
      _exit(0);  // without releasing: the kernel frees the lock
    }
    close(up[1]);
    close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
  }
  // The child may have exited already. Its pid stays reserved until waitpid collects it, so the
  // kill cannot hit an unrelated process.
  ~Holder() {
    if (pid_ <= 0) return;
    close(toChild_);
    close(fromChild_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  char Reply() {
    // A closed pipe or a failed read gives '?', which matches none of the expected answers, so a
    // child that died early fails the check.
    char c = 0;
    return read(fromChild_, &c, 1) == 1 ? c : '?';
  }
  // Release returns only after the child has answered, so the lock is free by then. The other two
  // ways return at once, and the caller has to allow time for the child to end.
  void LetGoOf(LetGo how) {
    if (how == LetGo::Release) {
      (void)!write(toChild_, "R", 1);
      EXPECT_EQ(Reply(), 'r');
    } else if (how == LetGo::ExitHolding) {
      (void)!write(toChild_, "X", 1);
    } else {
      kill(pid_, SIGKILL);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1, toChild_ = -1;
};

TEST_F(NamedMutexTest, ProcessesContendAndADeadHoldersLockPassesOn) {
  for (const LetGo how : {LetGo::Release, LetGo::ExitHolding, LetGo::Killed}) {
    SCOPED_TRACE(static_cast<int>(how));
    Holder holder("ServoLoop");
    ASSERT_TRUE(holder.started());
    // Waiting for 'L' ensures that the child has the lock before this process tries for it;
    // otherwise the timeout below would depend on timing.
    ASSERT_EQ(holder.Reply(), 'L');
    auto mutex = NamedMutex::Open("ServoLoop");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(mutex->Wait(30), WaitResult::Timeout);
    EXPECT_FALSE(mutex->IsHeld());
    holder.LetGoOf(how);
    // The long limit covers a child that is still exiting or being killed.
    EXPECT_EQ(mutex->Wait(10'000), WaitResult::Signaled);
    EXPECT_TRUE(mutex->Release());
  }
}

TEST_F(NamedMutexTest, AForkedChildDoesNotShareItsParentsLock) {
  auto mutex = NamedMutex::Open("ServoLoop");
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(mutex->Wait(0), WaitResult::Signaled);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Although the child inherits the handle and its memory, it must see the lock as not held,
    // time out against its parent, and have nothing to release.
    const bool ok = !mutex->IsHeld() && mutex->Wait(20) == WaitResult::Timeout && !mutex->Release();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(mutex->IsHeld()) << "the child's exit must not free the parent's lock";
  // Asks from outside as well: a new process must be refused while the parent still holds the
  // lock.
  Holder other("ServoLoop");
  ASSERT_TRUE(other.started());
  EXPECT_EQ(other.Reply(), 'F');
  EXPECT_TRUE(mutex->Release());
}

// Without XDG_RUNTIME_DIR the folder is /tmp/tandrel-<uid>; it is trusted only when it is the
// user's own private directory. Each case runs in a child with a /tmp of its own.
TEST(RuntimeDirectoryFallback, OnlyTheUsersOwnPrivateFolderIsUsed) {
  enum class Found { Nothing, Private, Open, Symlink, OtherOwner, File };
  struct Case {
    Found found;
    bool usable;
  };
  const Case cases[] = {{Found::Nothing, true},  {Found::Private, true},     {Found::Open, false},
                        {Found::Symlink, false}, {Found::OtherOwner, false}, {Found::File, false}};
  for (const auto& c : cases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Making the mounts private before mounting keeps the new /tmp from spreading to the rest of
      // the system. Status 77 tells the parent that this process may not do so.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        _exit(77);
      unsetenv("XDG_RUNTIME_DIR");
      const std::string dir = "/tmp/tandrel-" + std::to_string(geteuid());
      bool ready = true;
      switch (c.found) {
        case Found::Nothing:
          break;
        case Found::Private:
          ready = mkdir(dir.c_str(), 0700) == 0;
          break;
        case Found::Open:
          // The umask can take bits away from mkdir's mode, so the open mode is set by chmod.
          ready = mkdir(dir.c_str(), 0700) == 0 && chmod(dir.c_str(), 0777) == 0;
          break;
        case Found::Symlink:
          // The link leads to a private folder of the user's own, so being a link is the only
          // ground for refusing it.
          ready = mkdir("/tmp/real", 0700) == 0 && symlink("/tmp/real", dir.c_str()) == 0;
          break;
        case Found::OtherOwner:
          // The mode remains 0700, so only the owner differs from the usable case.
          ready = mkdir(dir.c_str(), 0700) == 0 && chown(dir.c_str(), geteuid() + 1, -1) == 0;
          break;
        case Found::File:
          ready = close(open(dir.c_str(), O_CREAT | O_WRONLY, 0600)) == 0;
          break;
      }
      if (!ready) _exit(3);
      const std::string found = RuntimeDirectory();
      struct stat st {};
      // Looked at after RuntimeDirectory has run, so in the Nothing case this shows that the call
      // created the folder with mode 0700. lstat keeps a link from passing as a folder.
      const bool privateDir =
          lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
      const bool ok = c.usable ? found == dir && privateDir && NamedMutex::Open("ServoLoop") != nullptr
                               : found.empty() && NamedMutex::Open("ServoLoop") == nullptr;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The skip leaves the whole test, not just this case, since the other cases need the same
    // mount.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs a mount namespace of its own (root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "case " << static_cast<int>(c.found);
  }
}

}  // namespace
}  // namespace platform
