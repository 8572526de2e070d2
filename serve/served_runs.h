#pragma once
// The runs `mfixdb serve` was started with, each opened once, on first use,
// and kept; with --follow opened again when the simulator has written more.
// A request never names a file: it names a run by its index here.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "failure.h"
#include "run.h"
#include "run_files.h"

namespace mfixdb::serve {

// One opening of a run and what every answer about it shares.
struct OpenRun {
  std::shared_ptr<const Run> run;
  int generation = 1;  // 1 for the first opening, one more for each after it
  int states = 0;      // time states served: all, or with --follow those every result file holds
  std::string info;    // what `mfixdb info` prints
};

class ServedRun {
 public:
  ServedRun(const Plugin& plugin, std::string path, std::string label, bool follow);

  const std::string& path() const { return path_; }
  const std::string& label() const { return label_; }  // as the picker shows it

  // The run, opened on first use. Throws the Failure of its opening (the
  // plug-in's line), again on later calls until --follow sees its files
  // change.
  std::shared_ptr<const OpenRun> Get();
  // The opening served now, or nullptr when not opened (or failed).
  std::shared_ptr<const OpenRun> Current() const;
  // The line of a failed opening, or empty.
  std::string Problem() const;
  // With --follow: opens the run again when its files have changed since
  // the last look (sizes, change times) and serves the new opening; true
  // when it did.
  bool Refresh();

 private:
  std::shared_ptr<const OpenRun> Open(int generation);

  const Plugin& plugin_;
  std::string path_, label_;
  bool follow_;
  std::mutex opening_;  // one opening at a time
  mutable std::mutex mutex_;
  std::shared_ptr<const OpenRun> current_;
  std::optional<Failure> failure_;
  RunFiles seen_;
};

}  // namespace mfixdb::serve
