// mfixdb: a command-line host for the MFIX database plug-in. It loads
// libMMFIXDatabase the way the host does and asks it about a run (info,
// dump), writes the run as VTK XML for ParaView (export), or writes a
// synthetic run to try all this on (synth). This file only wires the
// command line to the commands: each declares its options in its own file
// (options.h).

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "failure.h"
#include "options.h"
#include "parallel.h"
#include "phases.h"
#include "run.h"
#include "signals.h"
#include "standard_output.h"
#include "team.h"
#include "version.h"

// The commands, in the order `mfixdb --help` lists them: Name is declared by
// Command AddName(CLI::App&) in its own file, name.cpp (options.h).
#define MFIXDB_COMMANDS(X) \
  X(Info)                  \
  X(Dump)                  \
  X(Export)                \
  X(Stats)                 \
  X(Series)                \
  X(Dp)                    \
  X(Bed)                   \
  X(Profile)               \
  X(Flux)                  \
  X(Bubbles)               \
  X(Mixing)                \
  X(Average)               \
  X(Synth)                 \
  X(Render)                \
  X(Serve)                 \
  X(Plot)

namespace mfixdb::cli {
#define MFIXDB_DECLARE(Name) Command Add##Name(CLI::App& app);
MFIXDB_COMMANDS(MFIXDB_DECLARE)
#undef MFIXDB_DECLARE
}  // namespace mfixdb::cli

int main(int argc, char** argv) {
  using namespace mfixdb;
  MarkPhase("main");  // MFIXDB_PHASES (phases.h): the program loaded
  // Every time state asks the plug-in for arrays of tens of megabytes and
  // lets them go again. Left to itself the allocator maps such blocks fresh
  // each time, and the kernel zeroes every page again (measured: half the
  // time of a structured export's state on a 200^3 run); keep them in the
  // heap for the next state instead. 32 MiB is the most glibc allows here.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  CLI::App app{"Looks at MFIX runs through the MFIX database plug-in (libMMFIXDatabase), loaded as the host loads "
               "it, and writes them as VTK XML for ParaView.",
               "mfixdb"};
  app.footer(
      "A run is a restart file NAME.RES and the result files NAME.SP1 .. NAME.SPB beside it.\n"
      "Exit status: 0 done, 1 bad input (a file that cannot be read or written), 2 bad usage, 128 + the signal\n"
      "stopped by SIGINT (130) or SIGTERM (143).\n"
      "Try:  mfixdb synth out/sample/BED.RES && mfixdb info out/sample/BED.RES && "
      "mfixdb export out/sample/BED.RES out/sample/vtk");
  app.require_subcommand(1);
  app.fallthrough();
  std::string pluginPath;
  app.add_option("--plugin", pluginPath,
                 "the plug-in to load; by default " MFIXDB_PLUGIN_FILE " from the folder " MFIXDB_BUILD_PLUGIN_DIR
                 " or else " MFIXDB_INSTALL_PLUGIN_DIR ", both relative to the folder of mfixdb (build tree, "
                 "installed)")
      ->type_name("PATH");
  // After --plugin, so that its value is there when --version is handled.
  app.set_version_flag("--version", std::string(), "the versions of mfixdb, of the plug-in it loads and of VTK");

#define MFIXDB_ADD(Name) cli::Add##Name(app),
  const std::vector<cli::Command> commands = {MFIXDB_COMMANDS(MFIXDB_ADD)};
#undef MFIXDB_ADD
  cli::PlainMetavariables(app);

  // A word where the command belongs that names none: say so, with the
  // commands there are (CLI11 would only say a command is required).
  for (int a = 1; a < argc; ++a) {
    const std::string word = argv[a];
    if (word == "--plugin") {
      ++a;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), word) != names.end()) break;
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "mfixdb: unknown command '%s'; the commands are %s (see mfixdb --help)\n",
                 word.c_str(), list.c_str());
    return kBadUsage;
  }

  // Help and versions are output as any other: one that cannot be written
  // (a full disk) fails with the system's reason, that of the first write
  // that failed.
  const auto written = [](const auto& print) {
    errno = 0;
    const int status = print();
    std::cout.flush();
    const int error = errno;
    try {
      if (std::ferror(stdout) && error != 0)
        throw Failure(kBadInput, "mfixdb: cannot write to standard output: " + ErrnoText(error));
      FlushOut();
    } catch (const Failure& f) {
      std::fprintf(stderr, "%s\n", f.what());
      return f.status();
    }
    return status;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion&) {
    return written([&] { return PrintVersion(pluginPath); });
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return written([&] { return app.exit(e); });
    std::string where = "mfixdb";
    for (const CLI::App* sub : app.get_subcommands()) where += " " + sub->get_name();
    std::fprintf(stderr, "%s: %s (see %s --help)\n", where.c_str(), e.what(), where.c_str());
    return kBadUsage;
  }
  const auto chosen = std::find_if(commands.begin(), commands.end(), [](const cli::Command& c) { return c.app->parsed(); });
  // The threads chosen also bound the parallel loops that build grids and
  // place cells, in the plug-in as here.
  if (chosen->jobs != nullptr) mfix::SetParallelThreads(static_cast<int>(*chosen->jobs));

  // Under mpirun (or srun) the ranks share the time states of export, stats,
  // average and render; every other command runs on rank 0 alone.
  std::optional<Failure> failure = Team::Start(&argc, &argv);
  MarkPhase("mpi start");
  // Stopped between two pieces of work, or at once when nothing is in flight:
  // with status 128 + the signal either way.
  ExitOnStopSignals();
  Team& team = Team::Get();
  const auto command = [&] {
    if (team.rank() != 0 && !chosen->everyRank) return;
    if (chosen->before && chosen->before()) return;
    const auto plugin = Plugin::Load(pluginPath);
    cli::ApplyDeck(*plugin);
    MarkPhase("plug-in");
    chosen->run(*plugin);
  };
  try {
    if (!failure) {
      command();
      FlushOut();  // every write to standard output is checked, the last too
    }
  } catch (const Failure& f) {
    failure = f;
  } catch (const std::exception& e) {
    failure = Failure(kBadInput, std::string("mfixdb: ") + e.what());
  }
  // Every rank ends with the first failure of any, which rank 0 says before
  // MPI ends (see Team::Finish). A stop signal caught while the command had
  // work or output in flight (see StopSignals) ends it with 128 + the
  // signal, even one that came after its last piece of work.
  const auto outcome = [](std::optional<Failure> f) {
    if (!f && LastStopSignal() != 0) f = Failure(kInterrupted, "mfixdb: interrupted");
    return f;
  };
  failure = outcome(team.Finish(failure, [&](const std::optional<Failure>& agreed) {
    std::fflush(stdout);
    const auto said = outcome(agreed);
    if (said && team.rank() == 0 && *said->what() != '\0') std::fprintf(stderr, "%s\n", said->what());
  }));
  MarkPhase("mpi end");
  WritePhases(team.rank());
  if (!failure) return 0;
  const int signal = LastStopSignal();
  return signal != 0 ? 128 + signal : failure->status();
}
