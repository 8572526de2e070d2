/*
 * Declares the options that several commands share and turns their parsed values into run paths,
 * lists of states and the plug-in's input deck. The Add functions bind CLI11 options to variables
 * of the caller, which must outlive the parse. Checks at the parse see only the text; what depends
 * on the run or the file system is checked later, in ChosenStates and ApplyDeck. The --deck value
 * is kept here instead, in one string for all commands, and ApplyDeck passes it on once the
 * plug-in is loaded.
 */
#include "options.h"

#include "failure.h"
#include "phases.h"
#include "pool.h"
#include "selection.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "pool.h"

namespace mfixdb::cli {

namespace {

// Follows CLI11's convention for checks: an empty result accepts the value, any other text is the
// error shown.
std::string FiniteNumber(const std::string& text, bool positive, const char* what) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // An empty text needs its own test, since strtod leaves end at the terminator there as if all
  // had been read. "3s" fails because end stops at the s; "inf", "nan" and an overflowing "1e999"
  // are parsed but are not finite.
  if (text.empty() || *end != '\0' || !std::isfinite(v) || (positive && !(v > 0)))
    return std::string("give ") + what + ", not \"" + text + "\"";
  return "";
}

// Refuses only an empty value. The form of the range is left to SelectStates, which also gets the
// run's number of states.
const CLI::Validator kStateRange(
    [](std::string& text) { return text.empty() ? std::string("give FIRST:LAST (either may be left out) or all") : std::string(); },
    "FIRST:LAST");

}  // namespace

const CLI::Validator kPositiveSeconds(
    [](std::string& text) { return FiniteNumber(text, true, "a finite number of seconds above 0"); }, "SECONDS > 0");
const CLI::Validator kFiniteSeconds([](std::string& text) { return FiniteNumber(text, false, "a finite number of seconds"); },
                                    "SECONDS");
const CLI::Validator kStateIndex(
    [](std::string& text) {
      // from_chars takes a minus sign but no plus sign or leading space, and reports a number too
      // large for int. "-1" passes; "3.5" does not, as reading stops at the point. Whether the run
      // has such a state is not known yet.
      int value = -1;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      return ec == std::errc() && end == text.data() + text.size()
                 ? std::string()
                 : "give a time-state index (from 0, or from -1 for the last), not \"" + text + "\"";
    },
    "INDEX");

namespace {
// The --deck of the command given, and the runs it would apply to (when
// the command takes several).
std::string deckOption;
// Holds addresses, filled in by AddRuns before the parse and read by ApplyDeck after it, so the
// vectors must live until then.
std::vector<std::pair<const CLI::App*, const std::vector<std::string>*>> severalRuns;
}  // namespace

CLI::Option* AddRun(CLI::App* command, std::string& path) {
  CLI::Option* run = command->add_option("RUN", path, "the restart file NAME.RES")->required()->type_name("");
  AddDeck(command);
  return run;
}

CLI::Option* AddRuns(CLI::App* command, std::vector<std::string>& paths, const std::string& help) {
  CLI::Option* runs = command->add_option("RUN", paths, help)->required()->type_name("");
  AddDeck(command);
  severalRuns.emplace_back(command, &paths);
  return runs;
}

CLI::Option* AddDeck(CLI::App* command) {
  // CLI11 throws when an option name is added twice to a command. Returning the existing option
  // lets AddRun and BedCommand both ask for it on the same command.
  if (CLI::Option* given = command->get_option_no_throw("--deck")) return given;
  return command
      ->add_option("--deck", deckOption,
                   "the run's input deck; by default NAME.mfx beside NAME.RES, else the one *.mfx there whose RUN_NAME "
                   "is the run's, else mfix.dat (the plug-in also takes it from MFIX_DECK)")
      ->type_name("FILE");
}

void ApplyDeck(Plugin& plugin) {
  if (deckOption.empty()) return;
  // AddRuns registers every command that takes several runs, so only the one parsed counts. A
  // single run given to such a command may still have a --deck.
  for (const auto& [command, runs] : severalRuns)
    if (command->parsed() && runs->size() > 1)
      throw Failure(kBadUsage, "mfixdb " + command->get_name() + ": --deck names the deck of one run, and " +
                                   std::to_string(runs->size()) + " runs are given; open them one at a time");
  // stat follows links, so a link to a regular file is accepted, while a folder or a pipe is
  // refused below.
  struct stat st {};
  if (::stat(deckOption.c_str(), &st) != 0)
    throw Failure(kBadInput, deckOption + ": cannot read the input deck (--deck): " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) throw Failure(kBadInput, deckOption + ": cannot read the input deck (--deck): not a regular file");
  plugin.SetInputDeck(deckOption);
}

// Each --var takes one argument, split at commas, so a RUN that follows it is not swallowed as
// another name. "--var A,B --var C" gives three names.
CLI::Option* AddVariables(CLI::App* command, std::vector<std::string>& names, const std::string& help) {
  return command->add_option("--var", names, help)->type_name("NAME[,NAME..]")->delimiter(',')->allow_extra_args(false);
}

CLI::Option* AddTimes(CLI::App* command, std::string& range, const std::string& help) {
  return command->add_option("--times", range, help)->type_name("FIRST:LAST")->check(kStateRange);
}

CLI::Option* AddJobs(CLI::App* command, unsigned& jobs, const char* help) {
  // Set before the option is declared, because capture_default_str copies the variable's current
  // value into the help.
  jobs = UsableCpus();
  return command->add_option("--jobs,-j", jobs, std::string(help) + " (1 to 4096)")
      ->type_name("N")
      ->check(CLI::Range(1u, 4096u))
      ->capture_default_str();
}

CLI::Option* AddQuiet(CLI::App* command, bool& quiet) {
  return command->add_flag("--quiet,-q", quiet, "no progress on standard error");
}

// Has to run after all commands are declared, as it changes only the options that exist by then.
void PlainMetavariables(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) {
    for (int v = 0;; ++v) {
      try {
        CLI::Validator* check = option->get_validator(v);
        // A set of choices ({csv,json}) is the metavariable itself, which
        // the bash completion offers.
        const std::string choices = check->get_description();
        // The check of --format is described as {csv,json}, which replaces FORMAT as the name
        // shown.
        if (choices.size() > 2 && choices.front() == '{' && choices.back() == '}') option->type_name(choices);
        // Clears only the text shown in the help; the check itself still applies.
        check->description("");
      } catch (const CLI::OptionNotFound&) {
        // CLI11 throws for an index past the last check, which is the normal end of this loop.
        break;
      }
    }
  }
  // With an empty filter CLI11 returns all the subcommands; without an argument it would return
  // only those parsed, none at this point.
  for (CLI::App* command : app.get_subcommands({})) PlainMetavariables(*command);
}

void ResolveRun(std::string& path) {
  if (!path.empty()) path = ResolveRunPath(path);
}

const char* const kPlaneHelp =
    "A plane AXIS=V (x=, y=, z=; in a cylinder r=, y=, theta= in radians) picks the layer of cells whose extent along "
    "the axis holds V, in the run's frame and units; a V on a face takes the layer above it, and the output names the "
    "layer (I, J or K, from 1, boundary layer included). A plane mean is the area-weighted mean over the layer's Fluid "
    "cells (area: the cell's face across the axis, dx*dz for y in 3-D, dx per unit depth in a 2-D run, the annular "
    "sector in a cylinder); NaN cells are left out and counted. Gravity is the deck's GRAVITY_X/Y/Z or GRAVITY, else "
    "9.80665 m/s^2 (980.665 cm/s^2 in a CGS run).";

void AddBedCommonOptions(CLI::App* command, BedCommandOptions& o) {
  o.jobs = UsableCpus();
  AddTimes(command, o.times);
  command->add_option("--format", o.format, "csv (the summary on standard error) or json")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
  AddJobs(command, o.jobs, "threads reading time states");
  AddQuiet(command, o.quiet);
}

std::vector<int> ChosenStates(const Run& run, const BedCommandOptions& o, const std::string& command) {
  std::vector<int> states = SelectStates(o.times, run.timestepCount(), command);
  // Callers may use front() and back() and index by the states without testing again: an empty
  // list, or one that starts below 0, ends here as bad usage.
  if (states.empty() || states.front() < 0) throw Failure(kBadUsage, command + ": " + run.path() + " has no time states");
  return states;
}

void TakeCommonOptions(const Run& run, const BedCommandOptions& o, const std::string& command, BedCommon& into) {
  into.command = command;
  into.states = ChosenStates(run, o, command);
  into.jobs = o.jobs;
  into.quiet = o.quiet;
}

// Both closures share the path: before replaces it with the resolved one, and run opens that. The
// work is a plain function without a capture, so a command's other options must be reachable from
// its own file. everyRank keeps its default, so only rank 0 does the work.
Command BedCommand(CLI::App* app, std::shared_ptr<std::string> path, void (*work)(const Run&), const unsigned* jobs) {
  AddDeck(app);
  Command command;
  command.app = app;
  command.before = [path] {
    ResolveRun(*path);
    // False lets main.cpp go on to load the plug-in and call run.
    return false;
  };
  command.run = [path, work](const Plugin& plugin) {
    const Run run(plugin, *path);
    MarkPhase("open");
    work(run);
  };
  command.jobs = jobs;
  return command;
}

}  // namespace mfixdb::cli
