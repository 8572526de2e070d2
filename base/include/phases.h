#pragma once
// Where a command's time goes, for the benchmarks: with MFIXDB_PHASES=FILE
// in the environment every process of the command (every rank under
// mpirun) appends to FILE, when it ends, one line per mark it passed:
//
//   phase RANK NAME SECONDS
//
// SECONDS is the monotonic clock's reading (CLOCK_MONOTONIC, the same for
// every process of the machine), so that a benchmark that reads the clock
// before it starts the command can place every mark of every rank on one
// time line. A process writes its lines with one write() to FILE opened for
// appending, so the lines of several processes do not mix. Without
// MFIXDB_PHASES a mark costs one test of a flag.

namespace mfixdb {

// Notes that this process has come to the end of phase `name` (a literal:
// only the pointer is kept) now.
void MarkPhase(const char* name);

// Appends this process's marks to the file, as rank `rank`; does nothing
// without MFIXDB_PHASES or marks. Call once, last.
void WritePhases(int rank);

}  // namespace mfixdb
