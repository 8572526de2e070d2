#include "served_runs.h"

#include "run_info.h"

#include <cstdio>
#include <cstdlib>

namespace mfixdb::serve {

ServedRun::ServedRun(const Plugin& plugin, std::string path, std::string label, bool follow)
    : plugin_(plugin), path_(std::move(path)), label_(std::move(label)), follow_(follow) {}

std::shared_ptr<const OpenRun> ServedRun::Open(int generation) {
  auto open = std::make_shared<OpenRun>();
  open->run = std::make_shared<const Run>(plugin_, path_);
  open->generation = generation;
  const Run& run = *open->run;
  // While the simulator writes, the newest state may lack some result
  // files; following, a state is served once every file holds it.
  open->states = follow_ && run.completeStates() > 0 ? run.completeStates() : run.timestepCount();
  char* text = nullptr;
  size_t size = 0;
  if (FILE* out = open_memstream(&text, &size)) {
    PrintInfo(plugin_, run, out);
    std::fclose(out);
    open->info.assign(text, size);
  }
  std::free(text);
  return open;
}

std::shared_ptr<const OpenRun> ServedRun::Get() {
  if (auto open = Current()) return open;
  const std::lock_guard<std::mutex> one(opening_);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (current_) return current_;
    if (failure_) throw *failure_;
  }
  RunFiles files = RunFilesOf(path_);
  try {
    auto open = Open(1);
    const std::lock_guard<std::mutex> lock(mutex_);
    seen_ = std::move(files);
    current_ = open;
    return open;
  } catch (const Failure& f) {
    const std::lock_guard<std::mutex> lock(mutex_);
    seen_ = std::move(files);
    failure_ = f;
    throw;
  }
}

std::shared_ptr<const OpenRun> ServedRun::Current() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

std::string ServedRun::Problem() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failure_ ? failure_->what() : std::string();
}

bool ServedRun::Refresh() {
  if (!follow_) return false;
  const std::lock_guard<std::mutex> one(opening_);
  std::shared_ptr<const OpenRun> before;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!current_ && !failure_) return false;  // not asked for yet: opened when it is
    before = current_;
  }
  RunFiles files = RunFilesOf(path_);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (files == seen_) return false;
  }
  try {
    // The new opening beside the one answers still use; the old reader goes
    // with the last of them.
    auto open = Open(before ? before->generation + 1 : 1);
    const std::lock_guard<std::mutex> lock(mutex_);
    // The files changed since the last opening (their sizes or change
    // times): the new opening replaces it even with no more states, since
    // the old one may have been made while they were being replaced.
    seen_ = std::move(files);
    current_ = std::move(open);
    failure_.reset();
    return true;
  } catch (const Failure&) {
    // Caught mid-write: looked at again when the files change next.
    const std::lock_guard<std::mutex> lock(mutex_);
    seen_ = std::move(files);
    return false;
  }
}

}  // namespace mfixdb::serve
