// What mfixdb leaves under the names of its outputs: complete files only,
// never a device or a named pipe renamed over; standard output whose
// failed writes end the command with the system's reason; and a stop signal
// (SIGINT, SIGTERM) that ends any command with 128 + the signal, nothing
// half-done under a final name and no staging folder left.

#if defined(MFIXDB_PATH) && defined(MFIX_HAVE_IOXML)

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "failure.h"
#include "mfixdb_runner.h"
#include "outfiles.h"
#include "pool.h"
#include "progress.h"
#include "signals.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using mfixdb::PoolOutcome;
using mfixdb::Progress;
using testsupport::Describe;
using testsupport::HiddenEntries;
using testsupport::Mfixdb;
using testsupport::Outcome;
using testsupport::ReadFile;
using testsupport::ScratchDir;

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

mode_t KindAt(const fs::path& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// A Unix socket bound at `path`; the descriptor stays open for the test.
bool BindSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.string().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// What is already under an output's final name, and what becomes of it: a
// named pipe or a character device (or a link to one) that the user named
// is written through, anything else that is not a regular file is refused
// with one line and left as it is.
TEST(Outputs, WhatIsUnderAFinalNameIsNeverRenamedOver) {
  ScratchDir dir;
  const std::string restart = dir / "BED.RES";
  ASSERT_EQ(Mfixdb({"synth", restart, "--cells", "8x10", "--times", "2", "--quiet"}).status, 0);

  struct Output {
    const char* what;
    bool named;  // the user gave the name
    std::string target;
    std::vector<std::string> args;
  };
  const std::vector<Output> outputs = {
      {"render's picture", true, dir / "pic.png",
       {"render", restart, dir / "pic.png", "--var", "EP_g", "--width", "200", "--quiet"}},
      {"plot's picture", true, dir / "plot.png",
       {"plot", dir / "plot.png", restart, "--var", "EP_g", "--cell", "3,3,1", "--width", "240", "--height", "160"}},
      {"export's .pvd", false, dir / "vtk/BED.pvd", {"export", restart, dir / "vtk", "--quiet"}},
      {"export's .vtm of a state", false, dir / "vtk2/BED_0001.vtm", {"export", restart, dir / "vtk2", "--quiet"}},
      {"export's .vtr of a state", false, dir / "vtr/BED_0000.vtr",
       {"export", restart, dir / "vtr", "--quiet", "--grid", "structured"}},
      {"average's .vtm", false, dir / "avg/BED_average.vtm", {"average", restart, dir / "avg", "--quiet"}},
      {"synth's SP3", false, dir / "new/NEW.SP3", {"synth", dir / "new/NEW.RES", "--cells", "8x10", "--quiet"}},
  };
  struct Thing {
    const char* what;
    std::function<bool(const fs::path&)> make;
    mode_t kind;          // what stays there, links followed
    std::string refusal;  // the line's end when it is refused
    bool through;         // written through when the user named it
  };
  const std::vector<Thing> things = {
      {"named pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, S_IFIFO,
       "not a regular file (a named pipe), left as it is", true},
      {"character device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0; },
       S_IFCHR, "not a regular file (a character device), left as it is", true},
      {"link to a named pipe",
       [](const fs::path& p) {
         return ::mkfifo((p.string() + ".fifo").c_str(), 0600) == 0 &&
                ::symlink((p.filename().string() + ".fifo").c_str(), p.c_str()) == 0;
       },
       S_IFIFO, "not a regular file (a named pipe), left as it is", true},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }, S_IFDIR, "Is a directory", false},
      {"socket", BindSocket, S_IFSOCK, "not a regular file (a socket), left as it is", false},
  };
  for (const Thing& thing : things) {
    for (const Output& output : outputs) {
      SCOPED_TRACE(std::string(output.what) + " over a " + thing.what);
      const fs::path target = output.target;
      fs::create_directories(target.parent_path());
      if (!thing.make(target)) {
        std::printf("cannot make a %s here (%s); not tried\n", thing.what, std::strerror(errno));
        fs::remove_all(target.parent_path() == dir.path() ? target : target.parent_path());
        continue;
      }
      // A reader of the pipe, there before the command opens it: what the
      // command writes (a few kB) waits in the pipe.
      const int reader = thing.kind == S_IFIFO ? ::open(target.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      const Outcome o = Mfixdb(output.args);
      const bool linked = KindAt(target, false) == S_IFLNK;
      EXPECT_EQ(KindAt(target, true), thing.kind) << "not left as it was";
      if (std::string(thing.what).starts_with("link")) {
        EXPECT_TRUE(linked);
      }
      if (output.named && thing.through) {
        EXPECT_EQ(o.status, 0) << Describe(o);
        EXPECT_EQ(o.out, target.string() + "\n");
        if (reader >= 0) {
          std::string got(1 << 16, '\0');
          got.resize(static_cast<size_t>(std::max<ssize_t>(::read(reader, got.data(), got.size()), 0)));
          EXPECT_EQ(got.substr(0, kPngSignature.size()), kPngSignature);
        }
      } else {
        EXPECT_EQ(o.status, 1) << Describe(o);
        EXPECT_EQ(o.err, target.string() + ": cannot write: " + thing.refusal + "\n");
        EXPECT_EQ(o.out, "");
        if (target.filename() != "BED.pvd") {
          EXPECT_FALSE(fs::exists(target.parent_path() / "BED.pvd"));
        }
        EXPECT_FALSE(fs::exists(target.parent_path() / "NEW.RES"));
      }
      EXPECT_EQ(HiddenEntries(target.parent_path()), std::vector<std::string>{});
      if (reader >= 0) ::close(reader);
      fs::remove_all(target.parent_path() == dir.path() ? target : target.parent_path());
      fs::remove(target.string() + ".fifo");
    }
  }

  // One of this process's descriptors by name: the picture goes to it, and
  // no path is printed among its bytes.
  const Outcome file = Mfixdb({"plot", dir / "plot.png", restart, "--var", "EP_g", "--cell", "3,3,1"});
  ASSERT_EQ(file.status, 0) << Describe(file);
  const Outcome out = Mfixdb({"plot", "/dev/fd/1", restart, "--var", "EP_g", "--cell", "3,3,1"});
  ASSERT_EQ(out.status, 0) << Describe(out);
  EXPECT_EQ(out.out, ReadFile(dir / "plot.png"));
  EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
}

// Standard output on a full disk: every command that prints fails with the
// system's reason in one line, not with status 0 and part of its output
// lost.
TEST(Outputs, StandardOutputThatCannotBeWrittenFailsWithItsReason) {
  ScratchDir dir;
  const std::string restart = dir / "BED.RES";
  ASSERT_EQ(Mfixdb({"synth", restart, "--cells", "12x20", "--times", "30", "--quiet"}).status, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"info", restart},
      {"dump", restart},
      {"stats", restart, "--quiet"},
      {"stats", restart, "--quiet", "--format", "json"},
      {"series", restart, "--var", "EP_g", "--cell", "3,3,1", "--quiet"},
      {"export", restart, dir / "vtk", "--quiet"},
      {"average", restart, dir / "avg", "--quiet"},
      {"render", restart, dir / "pic.png", "--var", "EP_g", "--width", "200", "--quiet"},
      {"plot", dir / "plot.png", restart, "--var", "EP_g", "--cell", "3,3,1"},
      {"synth", dir / "again/BED.RES", "--times", "2"},
      {"--help"},
      {"--version"},
      {"info", "--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = Mfixdb(args, [] {
      const int full = ::open("/dev/full", O_WRONLY);
      ::dup2(full, 1);
    });
    EXPECT_EQ(o.status, 1) << Describe(o);
    EXPECT_EQ(o.err, "mfixdb: cannot write to standard output: No space left on device\n");
  }
}

// --- stop signals ------------------------------------------------------------

std::atomic<bool> outer{false};

// A signal that comes as the last task of a pool runs is not lost: the pool
// says it was interrupted, whoever finished.
TEST(StopSignals, ASignalDuringTheLastTaskInterruptsThePool) {
  for (int signal : {SIGINT, SIGTERM}) {
    Progress quiet("test", "tasks", 3, true);
    const PoolOutcome outcome = mfixdb::RunTasks(
        3, 1,
        [&](unsigned, size_t task) -> int64_t {
          if (task == 2) std::raise(signal);
          return 1;
        },
        quiet, "test");
    EXPECT_EQ(outcome.done, 3);
    EXPECT_TRUE(outcome.interrupted) << signal;
    EXPECT_EQ(mfixdb::LastStopSignal(), signal);
  }
}

// A signal caught before a pool starts (by an enclosing guard) starts no
// task; one caught in a pool reaches the enclosing guard; one that ends
// what it guards (--follow's waiting) goes no further.
TEST(StopSignals, NestedGuardsPassSignalsOutwards) {
  {
    const mfixdb::StopSignals guard(outer, true);
    std::raise(SIGINT);
    EXPECT_TRUE(mfixdb::StopRequested());
    Progress quiet("test", "tasks", 3, true);
    int ran = 0;
    const PoolOutcome outcome = mfixdb::RunTasks(3, 2, [&](unsigned, size_t) -> int64_t { return ++ran; }, quiet, "test");
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(outcome.interrupted);
  }
  {
    const mfixdb::StopSignals guard(outer, true);
    EXPECT_FALSE(outer.load());
    Progress quiet("test", "tasks", 2, true);
    mfixdb::RunTasks(2, 1, [](unsigned, size_t) -> int64_t { return std::raise(SIGTERM), 1; }, quiet, "test");
    EXPECT_TRUE(outer.load());
  }
  {
    const mfixdb::StopSignals guard(outer, true);
    std::atomic<bool> waiting{false};
    {
      const mfixdb::StopSignals follow(waiting, false, true);
      std::raise(SIGINT);
      EXPECT_TRUE(waiting.load());
    }
    EXPECT_FALSE(outer.load());
    EXPECT_EQ(mfixdb::LastStopSignal(), 0);
  }
}

// After a stop signal no file of a staging folder is committed, but for
// the record an interrupted command leaves to go on from; the folder goes
// with its object.
TEST(StopSignals, NothingIsCommittedAfterASignal) {
  ScratchDir dir;
  {
    const mfixdb::StagingFolder staging(dir.path());
    mfixdb::WriteTextFile(staging, dir.path() / "before.txt", "before");
    std::raise(SIGTERM);
    EXPECT_TRUE(staging.stopped());
    try {
      mfixdb::WriteTextFile(staging, dir.path() / "after.txt", "after");
      ADD_FAILURE() << "committed after the signal";
    } catch (const mfixdb::Failure& f) {
      EXPECT_EQ(f.status(), mfixdb::kInterrupted);
      EXPECT_EQ(std::string(f.what()), (dir.path() / "after.txt").string() +
                                           ": interrupted before it was complete; not written");
    }
    mfixdb::WriteTextFile(staging, dir.path() / "record.txt", "record", mfixdb::OutputKind::kStopRecord);
  }
  EXPECT_EQ(ReadFile(dir.path() / "before.txt"), "before");
  EXPECT_FALSE(fs::exists(dir.path() / "after.txt"));
  EXPECT_EQ(ReadFile(dir.path() / "record.txt"), "record");
  EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
}

// A named pipe the user named waits for its reader, but not past a stop
// signal: the write ends as interrupted, the pipe left as it is.
TEST(StopSignals, AWaitForAPipesReaderEndsWithASignal) {
  ScratchDir dir;
  const fs::path pipe = dir.path() / "view.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const mfixdb::StagingFolder staging(dir.path());
  std::thread stopper([] { ::kill(::getpid(), SIGINT); });  // whenever it comes, before or while waiting
  try {
    mfixdb::WriteTextFile(staging, pipe, "picture", mfixdb::OutputKind::kNamed);
    ADD_FAILURE() << "written without a reader";
  } catch (const mfixdb::Failure& f) {
    EXPECT_EQ(f.status(), mfixdb::kInterrupted) << f.what();
  }
  stopper.join();
  EXPECT_EQ(KindAt(pipe, false), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(HiddenEntries(dir.path()), std::vector<std::string>{});
}

// Waits until `ready` holds (or the child has ended), then sends `signal`;
// returns the child's exit status, -1 when it did not exit by itself.
int SignalWhen(pid_t pid, int signal, const std::function<bool()>& ready) {
  int status = 0;
  while (!ready()) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::usleep(200);
  }
  ::kill(pid, signal);
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A command stopped in the middle of writing its files: status 128 + the
// signal, its last file (or any) not under its final name, no staging
// folder left; the next run writes it all.
TEST(StopSignals, CommandsStoppedWhileWritingLeaveNothingHalfDone) {
  ScratchDir dir;
  const std::string restart = dir / "BIG.RES";
  ASSERT_EQ(Mfixdb({"synth", restart, "--cells", "100x100x30", "--times", "2", "--quiet"}).status, 0);
  const fs::path avg = dir.path() / "avg", made = dir.path() / "made";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<bool()> writing;  // the command has begun to write its files
    fs::path folder;
    fs::path last;  // its last file
  };
  const std::vector<Case> cases = {
      // The blocks' folder is made just before the blocks are written.
      {"average", {"average", restart, avg.string(), "--quiet", "--jobs", "2"},
       [&] { return fs::exists(avg / "BIG_average"); }, avg, avg / "BIG_average.vtm"},
      {"synth", {"synth", (made / "NEW.RES").string(), "--cells", "100x100x30", "--times", "3", "--quiet"},
       [&] { return fs::exists(made) && !HiddenEntries(made).empty(); }, made, made / "NEW.RES"},
  };
  for (const Case& c : cases) {
    for (int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(signal));
      fs::remove_all(c.folder);
      const int status = SignalWhen(testsupport::StartMfixdb(c.args), signal, c.writing);
      if (status == 0) {
        std::printf("%s was done before the signal came; not tried\n", c.what);
        continue;
      }
      EXPECT_EQ(status, 128 + signal) << "ended by the signal itself, or with a failure";
      EXPECT_FALSE(fs::exists(c.last));
      EXPECT_EQ(HiddenEntries(c.folder), std::vector<std::string>{});
    }
  }
}

// Whether process `pid` runs mfixdb and has `path` open.
bool HasOpen(pid_t pid, const fs::path& path) {
  std::error_code ec;
  const fs::path proc = "/proc/" + std::to_string(pid);
  if (fs::read_symlink(proc / "exe", ec) != fs::canonical(MFIXDB_PATH)) return false;  // not yet past exec
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
    if (fs::read_symlink(it->path(), ec) == path) return true;
  return false;
}

// A command stopped where it has nothing in flight (here plot, waiting on
// a pipe that gives nothing yet) ends at once, and with 128 + the signal
// as its exit status, as one stopped between two pieces of work does: not
// killed by the signal.
TEST(StopSignals, ACommandWithNothingInFlightExitsAtOnce) {
  ScratchDir dir;
  const fs::path pipe = dir.path() / "slow.csv", out = dir.path() / "plot.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);  // there, and never writing
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const pid_t pid = testsupport::StartMfixdb({"plot", out.string(), "--csv", pipe.string()});
    EXPECT_EQ(SignalWhen(pid, signal, [&] { return HasOpen(pid, pipe); }), 128 + signal);
    EXPECT_FALSE(fs::exists(out));
  }
  ::close(writer);
}

// export --follow and serve, whose waiting a signal ends, end with
// 128 + the signal as every other command does; what follow exported stays.
TEST(StopSignals, FollowAndServeEndWith128PlusTheSignal) {
  ScratchDir dir;
  const std::string restart = dir / "BED.RES";
  ASSERT_EQ(Mfixdb({"synth", restart, "--cells", "6x8", "--times", "2", "--quiet"}).status, 0);
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const fs::path out = dir.path() / ("follow" + std::to_string(signal));
    const std::string log = dir / ("serve" + std::to_string(signal) + ".out");
    pid_t pid = testsupport::StartMfixdb({"export", restart, out.string(), "--quiet", "--follow", "600"});
    EXPECT_EQ(SignalWhen(pid, signal, [&] { return fs::exists(out / "BED.pvd"); }), 128 + signal);
    EXPECT_TRUE(fs::exists(out / "BED_0001.vtm"));
    pid = testsupport::StartMfixdb({"serve", restart, "--port", "0"}, log);
    EXPECT_EQ(SignalWhen(pid, signal, [&] { return ReadFile(log).find("token=") != std::string::npos; }), 128 + signal);
  }
}

}  // namespace

#endif  // MFIXDB_PATH
