#pragma once
// Output files that only ever appear complete. A command writes each file in
// a hidden staging folder of its output folder and renames it into place
// when it is complete; a regular file already there under the final name
// (or a link) is replaced, never written through. Anything else there (a
// folder, a named pipe, a device) is never renamed over: a character device
// or a named pipe that the user named as the output, or one of this
// process's descriptors (/dev/stdout), is written through; anything else is
// refused.
// Each file is flushed to the disk (fsync) before its rename, and its
// folder after it: a file that names others (a .vtm, a .pvd) is committed
// after them, so that after a power cut it names only files whose data are
// on the disk.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "signals.h"

namespace mfixdb {

// Who chose an output's final name, and so what may be done with what is
// already there under it.
enum class OutputKind {
  kMade,        // the command made the name (export's files, average's)
  kNamed,       // the user gave it (render's and plot's OUT): written through a device or a named pipe there
  kStopRecord,  // made, and committed even after a stop signal: what an interrupted command leaves to go on from
};

// OUTDIR/.mfixdb-XXXXXX, private to this process, with a lock file that the
// process holds locked (flock) while the folder lives. Made when the first
// file needs it (none is made when every output is written through);
// making it first removes the staging folders that earlier processes left
// in OUTDIR and no longer hold (they were killed). Removed with whatever is
// left in it. While this lives SIGINT and SIGTERM stop the command: no file
// is committed after one, but for those of the tasks a pool had started
// when it came (see RunTasks, StopSignals; a second signal has its default
// effect).
class StagingFolder {
 public:
  explicit StagingFolder(const std::filesystem::path& outdir);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // Makes the folder on the first call (from any thread); throws Failure.
  const std::filesystem::path& path() const;
  // Whether a stop signal has come to this folder's command outside the
  // pools of tasks it runs (a pool stops by itself, see RunTasks).
  bool stopped() const { return stopped_.load(); }

 private:
  std::filesystem::path outdir_;
  mutable std::mutex mutex_;
  mutable std::filesystem::path path_;
  mutable int lock_ = -1;
  std::atomic<bool> stopped_{false};
  StopSignals signals_;
};

// The name prefix of staging folders.
inline constexpr std::string_view kStagingPrefix = ".mfixdb-";

class PendingFile {
 public:
  // temp() names a file not yet made in `staging`, under the final file
  // name (so no name is longer than the final one): whoever writes it
  // creates it. Files pending at once need distinct final file names. When
  // the final name is written through (see through()), temp() is the final
  // name itself. Throws Failure, with nothing made, when what is under the
  // final name may be neither replaced nor written through.
  PendingFile(const StagingFolder& staging, std::filesystem::path finalPath, OutputKind kind = OutputKind::kMade);
  // Removes the temporary file unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& temp() const { return temp_; }
  const std::filesystem::path& finalPath() const { return final_; }
  // The final name is a device, a named pipe or a descriptor of this
  // process (kNamed only), written straight: descriptor() is that
  // descriptor, or -1 when the name is opened for writing.
  bool through() const { return through_; }
  int descriptor() const { return descriptor_; }
  // Flushes the temporary file to the disk, renames it to its final name and
  // flushes the folder; throws Failure, also when the staging folder has
  // seen a stop signal (unless kStopRecord).
  void Commit();

 private:
  const StagingFolder& staging_;
  std::filesystem::path final_;
  std::string temp_;
  OutputKind kind_;
  bool through_ = false;
  int descriptor_ = -1;
  bool committed_ = false;
};

// Writes `text` to `path` through a PendingFile; throws Failure.
void WriteTextFile(const StagingFolder& staging, const std::filesystem::path& path, const std::string& text,
                   OutputKind kind = OutputKind::kMade);

// Whether the user's output `path` is written through (see PendingFile):
// its folder is then not one to write in.
bool WrittenThrough(const std::filesystem::path& path);
// Whether `path` is this process's standard output (the same file).
bool IsStandardOutput(const std::filesystem::path& path);

// Removes the file `path` if it is there (a link is removed, not what it
// names), and flushes its folder; throws Failure, also for what a made
// output may not replace (see PendingFile).
void RemoveFile(const std::filesystem::path& path);

// Creates `dir` (and its parents) if missing and checks that files can be
// made in it; throws Failure naming `shown`.
void MakeOutputFolder(const std::filesystem::path& dir, const std::string& shown);

// A folder made directly inside `parent` (no parents created); an existing
// entry of that name must be a real folder, not a link. Throws Failure.
void MakeSubfolder(const std::filesystem::path& dir);

// A file-name component made of letters, digits, '_', '-' and '.', that
// does not start with a dot; never empty.
std::string SafeName(std::string_view name);

}  // namespace mfixdb
