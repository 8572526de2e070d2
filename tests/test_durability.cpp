// Output that survives a power cut: every command that writes files flushes
// each one to the disk before renaming it into place, and its folder after
// the rename, so that a .vtm or a .pvd only ever names files whose data and
// names are on the disk. Checked on the system calls themselves: mfixdb runs
// with a preloaded library (preload/flush_log.c) that logs every fsync and
// rename in the order they return.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mfixdb_runner.h"
#include "support.h"

#if defined(MFIXDB_PATH) && defined(MFIX_FLUSH_LOG_LIBRARY)

namespace {

namespace fs = std::filesystem;
using testsupport::Describe;
using testsupport::Mfixdb;
using testsupport::Outcome;
using testsupport::ScratchDir;

struct Call {
  long thread = 0;
  bool rename = false;  // else fsync
  fs::path path, to;    // fsync: path; rename: path -> to
};

fs::path Canonical(const fs::path& p) { return fs::weakly_canonical(p).lexically_normal(); }

std::vector<Call> ReadLog(const fs::path& log) {
  std::vector<Call> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Call call;
    std::string kind;
    words >> call.thread >> kind;
    std::string rest;
    std::getline(words, rest);
    rest.erase(0, 1);
    call.rename = kind == "rename";
    const size_t tab = rest.find('\t');
    call.path = Canonical(call.rename ? rest.substr(0, tab) : rest);
    if (call.rename) call.to = Canonical(rest.substr(tab + 1));
    calls.push_back(call);
  }
  return calls;
}

// mfixdb `args` with every fsync and rename logged.
std::vector<Call> RunLogged(const ScratchDir& dir, const std::vector<std::string>& args) {
  const std::string log = dir / "flush.log";
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string saved = asan != nullptr ? asan : "";
  // The preloaded library comes before the sanitizer's runtime.
  ::setenv("ASAN_OPTIONS", (saved + ":verify_asan_link_order=0").c_str(), 1);
  ::setenv("LD_PRELOAD", MFIX_FLUSH_LOG_LIBRARY, 1);
  ::setenv("MFIX_FLUSH_LOG", log.c_str(), 1);
  const Outcome o = Mfixdb(args);
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("MFIX_FLUSH_LOG");
  asan != nullptr ? ::setenv("ASAN_OPTIONS", saved.c_str(), 1) : ::unsetenv("ASAN_OPTIONS");
  EXPECT_EQ(o.status, 0) << Describe(o);
  return ReadLog(log);
}

// The files a .vtm or .pvd names, beside it.
std::vector<fs::path> Named(const fs::path& file) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<fs::path> named;
  const std::string attribute = " file=\"";
  for (size_t at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at)) {
    at += attribute.size();
    const size_t end = text.find('"', at);
    named.push_back(Canonical(file.parent_path() / text.substr(at, end - at)));
  }
  return named;
}

// Every regular file under `out` (or the one file `out`) arrived by a
// rename, after an fsync of it under its temporary name, and its folder was
// flushed by the same thread after the rename and before that thread's next
// rename; every file a .vtm or .pvd names was in place and flushed before
// the .vtm or .pvd was renamed.
void ExpectDurable(const std::vector<Call>& calls, const fs::path& out) {
  std::vector<fs::path> files;
  if (fs::is_regular_file(out)) {
    files.push_back(Canonical(out));
  } else {
    for (const auto& entry : fs::recursive_directory_iterator(out))
      if (entry.is_regular_file() && entry.path().filename().string() != "flush.log")
        files.push_back(Canonical(entry.path()));
  }
  ASSERT_FALSE(files.empty());
  std::map<fs::path, size_t> renamedAt, flushedAt;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    size_t r = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].rename && calls[i].to == file) r = i;
    ASSERT_LT(r, calls.size()) << "not renamed into place";
    const Call& rename = calls[r];
    EXPECT_TRUE(std::any_of(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(r),
                            [&](const Call& c) { return !c.rename && c.path == rename.path; }))
        << "renamed from " << rename.path << " without an fsync of it";
    size_t f = r + 1;
    while (f < calls.size() && !(calls[f].thread == rename.thread &&
                                 (calls[f].rename || calls[f].path == file.parent_path())))
      ++f;
    ASSERT_TRUE(f < calls.size() && !calls[f].rename) << "its folder was not flushed after the rename";
    renamedAt[file] = r;
    flushedAt[file] = f;
  }
  for (const fs::path& file : files) {
    const std::string extension = file.extension().string();
    if (extension != ".vtm" && extension != ".pvd") continue;
    const std::vector<fs::path> names = Named(file);
    EXPECT_FALSE(names.empty()) << file;
    for (const fs::path& named : names) {
      SCOPED_TRACE(file.string() + " names " + named.string());
      ASSERT_TRUE(flushedAt.count(named));
      EXPECT_LT(flushedAt[named], renamedAt[file]);
    }
  }
}

TEST(DurableOutput, EveryFileIsOnTheDiskBeforeAnythingNamesIt) {
  ScratchDir dir;
  const std::string restart = dir / "run/BED.RES";
  ASSERT_EQ(Mfixdb({"synth", restart, "--cells", "8x10x3", "--times", "3", "--quiet"}).status, 0);
  {
    std::ofstream csv(dir / "series.csv");
    csv << "time,EP_g\n0,0.4\n1,0.5\n";
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;  // what the command writes: a folder or a file
  };
  const std::vector<Case> cases = {
      {"export, blocks", {"export", restart, dir / "blocks", "--jobs", "3"}, dir / "blocks"},
      {"export --update after a lost file", {"export", restart, dir / "blocks", "--update"}, dir / "blocks"},
      {"export, structured", {"export", restart, dir / "structured", "--grid", "structured"}, dir / "structured"},
      {"average", {"average", restart, dir / "average", "--var", "EP_g"}, dir / "average"},
      {"render of three states", {"render", restart, dir / "frames/f_%d.png", "--var", "EP_g", "--times", "0:2"},
       dir / "frames"},
      {"plot", {"plot", dir / "plot/series.png", "--csv", dir / "series.csv"}, dir / "plot/series.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The update rewrites one state of the export before it, whose calls
    // stay in the log.
    const bool update = c.args.back() == "--update";
    if (update) fs::remove(dir / "blocks/BED_0001/BED_0001_Fluid.vtu");
    else fs::remove(dir / "flush.log");
    std::vector<std::string> args = c.args;
    if (c.args[0] != "plot" && c.args[0] != "render") args.push_back("--quiet");
    const std::vector<Call> calls = RunLogged(dir, args);
    ExpectDurable(calls, c.out);
  }
}

}  // namespace

#endif
