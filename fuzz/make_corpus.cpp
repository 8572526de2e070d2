// Writes the seed corpora: small runs of every restart version and layout,
// made by the fixture writer, packed as fuzz inputs.
//   make_corpus RUN_DIR RESTART_DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "mfix_writer.h"

namespace fs = std::filesystem;

namespace {

// Reads the bytes unformatted through stream buffer iterators, so whitespace and newlines survive.
// A file that can't be opened yields an empty vector, not an error.
std::vector<unsigned char> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteSeed(const fs::path& dir, const std::string& name, const std::vector<unsigned char>& bytes) {
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
}

// Packs the restart file at `restart` and the SPx files beside it.
std::vector<unsigned char> Pack(const std::string& restart) {
  std::vector<unsigned char> input;
  // Each chunk is a tag byte, a 4-byte length and the bytes, so a restart file of 1000 bytes puts
  // the next tag at offset 1005.
  fuzzinput::Append(input, 0, ReadAll(restart));
  for (int n = 1; n <= 11; ++n) {
    const std::string spx = mfix::samples::SpxPath(restart, n);
    // An SPx file that doesn't exist gets no chunk at all. An empty chunk would instead make the
    // run fuzzer create a file of zero bytes.
    if (fs::exists(spx)) fuzzinput::Append(input, n, ReadAll(spx));
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_corpus RUN_DIR RESTART_DIR\n");
    return 2;
  }
  const fs::path runDir = argv[1], restartDir = argv[2];
  fs::create_directories(runDir);
  fs::create_directories(restartDir);
  const fs::path work = fs::temp_directory_path() / "mfix-corpus-work";
  fs::create_directories(work);

  const char* versions[] = {"RES = 01.00", "RES = 01.02", "RES = 01.03", "RES = 01.04", "RES = 01.05",
                            "RES = 01.09", "RES = 01.12", "RES = 01.15", "RES = 01.3",  "RES = 01.5",
                            "RES = 01.6",  "RES = 01.8"};
  struct Shape {
    const char* coordinates;
    int nx, ny, nz;
  } shapes[] = {{"CARTESIAN", 4, 5, 1}, {"CYLINDRICAL", 4, 3, 5}, {"CARTESIAN", 3, 4, 3}};
  int count = 0;
  for (const char* version : versions) {
    for (const Shape& shape : shapes) {
      mfix::samples::RunParams run;
      run.restart.versionText = version;
      run.restart.coordinateText = shape.coordinates;
      run.restart.cellsX = shape.nx;
      run.restart.cellsY = shape.ny;
      run.restart.cellsZ = shape.nz;
      run.restart.tableACount = run.restart.tableBCount = run.restart.tableCCount = 2;
      run.restart.constantCount = 2;
      // Alternates 1, 2, 1, 2 over the seeds. With three shapes per version, an odd number, each
      // shape gets both: the first has count 0 (one phase), then count 3 (two).
      run.restart.solidsPhaseCount = 1 + count % 2;
      run.restart.speciesCounts = {2, 1, 1};
      run.restart.scalarCount = 1;
      run.restart.reactionRateCount = 1;
      run.restart.turbulence = 1;
      run.restart.trailingRecords = 0;
      run.times = {0.0f, 0.25f};
      run.timesPerFile[2] = {0.0f};
      const std::string restart = mfix::samples::WriteRun((work / "SEED").string(), run);
      // Counted up only here, after the phase count has used it: 12 versions of 3 shapes give
      // seed-0 to seed-35, and 36 is printed.
      const std::string name = "seed-" + std::to_string(count++);
      WriteSeed(runDir, name, Pack(restart));
      // The bare restart bytes, without tag or length, under the same name as the packed run.
      WriteSeed(restartDir, name, ReadAll(restart));
      // Every seed is written at the same path and Pack takes whatever SPx files exist, so
      // leftovers would slip into the next seed. Removing a file that isn't there is no error.
      for (int n = 1; n <= 11; ++n) fs::remove(mfix::samples::SpxPath(restart, n));
    }
  }
  fs::remove_all(work);
  std::printf("%d seeds in %s and %s\n", count, runDir.c_str(), restartDir.c_str());
  return 0;
}
