#include "bubbling_bed.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "failure.h"
#include "mfix_writer.h"
#include "parallel.h"
#include "outfiles.h"
#include "signals.h"

// The bed: solids at a voidage (EP_g) of 0.4 up to 55 % of the column, gas
// above. Bubbles (EP_g near 1) form at the distributor, grow as they rise,
// drift towards the middle and burst at the bed surface, over and over, each
// on its own schedule. Gas flows up through the bed and around each bubble as
// potential flow around a rising sphere (a circle in 2-D); the solids are
// pushed aside by the bubbles and circulate up the middle and down the walls.
// Gas pressure is hydrostatic in the bed (weight of the solids above) and
// uniform inside a bubble. Every field is a smooth function of the cell
// centre and the time, so any resolution shows the same picture.

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

constexpr double kGravity = 9.81;
constexpr double kAtmosphere = 101325.0;
constexpr double kSolidsDensity = 2500.0;
constexpr double kBedVoidage = 0.4;
constexpr double kSuperficialVelocity = 0.3;  // m/s
constexpr double kCirculation = 0.12;         // m/s
constexpr double kColumnWidth = 0.25;         // m (the radius for a cylinder)

double Logistic(double u) { return 1.0 / (1.0 + std::exp(-u)); }
double SoftPlus(double u) { return u > 30 ? u : std::log1p(std::exp(u)); }
double Frac(double x) { return x - std::floor(x); }

struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Grid size and cell widths.
struct Shape {
  int32_t I = 0, J = 0, K = 0;     // interior cells
  int32_t nx = 0, ny = 0, nz = 0;  // with the boundary cells
  bool cylindrical = false;
  bool planar = false;             // K == 1
  double dx = 0, dy = 0, dz = 0;   // dz is an angle in a 3-D cylinder
  double width = 0, height = 0, depth = 0;
};

int ParseCount(std::string_view text, const std::string& all) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1)
    throw Failure(kBadUsage, "mfixdb synth: --cells " + all + ": expected IxJxK (or IxJ), each at least 1");
  return value;
}

Shape MakeShape(const std::string& cells, bool cylindrical) {
  std::vector<int> n;
  size_t start = 0;
  while (true) {
    const size_t x = cells.find('x', start);
    n.push_back(ParseCount(std::string_view(cells).substr(start, x - start), cells));
    if (x == std::string::npos) break;
    start = x + 1;
  }
  if (n.size() < 2 || n.size() > 3)
    throw Failure(kBadUsage, "mfixdb synth: --cells " + cells + ": expected IxJxK (or IxJ)");
  Shape s;
  s.I = n[0];
  s.J = n[1];
  s.K = n.size() == 3 ? n[2] : 1;
  s.cylindrical = cylindrical;
  s.planar = s.K == 1;
  if (cylindrical && !s.planar && s.K < 3)
    throw Failure(kBadUsage, "mfixdb synth: --cells " + cells + ": a 3-D cylinder needs at least 3 angular cells");
  // Sizes in 64 bits: each count is up to INT32_MAX before its boundary
  // layers, and so is the product of the three.
  const int64_t nx = int64_t{s.I} + 2, ny = int64_t{s.J} + 2, nz = s.planar ? 1 : int64_t{s.K} + 2;
  if (nx * ny > INT32_MAX / nz)
    throw Failure(kBadUsage, "mfixdb synth: --cells " + cells + ": more cells than an MFIX run can hold");
  s.nx = static_cast<int32_t>(nx);
  s.ny = static_cast<int32_t>(ny);
  s.nz = static_cast<int32_t>(nz);
  s.dx = kColumnWidth / s.I;
  s.dy = s.dx;
  s.dz = s.cylindrical ? 2 * std::numbers::pi / s.K : s.dx;
  s.width = kColumnWidth;
  s.height = s.J * s.dy;
  s.depth = s.planar ? 0 : s.K * s.dz;
  return s;
}

// Counts of the species arrays as the run will store them.
struct Catalog {
  int phases = 0;
  std::vector<int> species;  // gas, then each solids phase
  bool oldTemperatures = false;  // up to 1.15 the file holds T_g, T_s_1, T_s_2
};

class BedModel {
 public:
  BedModel(const Shape& shape, const Catalog& catalog, std::vector<float> times)
      : s_(shape), c_(catalog), times_(std::move(times)) {
    const double across = s_.cylindrical && !s_.planar ? 2 * s_.width : s_.width;
    bubbleRadius_ = (s_.planar ? 0.09 : 0.12) * across;
    riseVelocity_ = 0.711 * std::sqrt(kGravity * 2 * bubbleRadius_);
    bedHeight_ = 0.55 * s_.height;
    surfaceWidth_ = 0.75 * s_.dy;
    edgeWidth_ = 0.5 * std::min(s_.dx, s_.dy);
    bubbleCount_ = s_.planar ? 4 : 6;
    const size_t cells = static_cast<size_t>(s_.nx) * s_.ny * s_.nz;
    eps_.resize(cells);
    pg_.resize(cells);
    for (auto* f : {&ug_, &us_})
      for (auto& component : *f) component.resize(cells);
  }

  float Value(int file, int a, int timeRecord, int cell) {
    const bool velocities = file == 3 || file == 4 || file == 8 || file == 11;
    if (timeRecord != frameTime_ || (velocities && !frameVelocities_)) Compute(timeRecord, velocities);
    const double t = times_[static_cast<size_t>(timeRecord)];
    const double y = Centre(cell).y;
    const double eps = eps_[cell];
    const double dense = (1 - eps) / (1 - kBedVoidage);
    const double bedTemperature = 350.0 - 2.0 * t;
    const double lift = std::exp(-std::max(y, 0.0) / (0.1 * s_.height));
    switch (file) {
      case 1:
        return static_cast<float>(eps);
      case 2:
        return static_cast<float>(a == 0 ? pg_[cell] : 1000.0 * std::pow(dense, 4));
      case 3:
        return ug_[a % 3][cell];
      case 4:
        return static_cast<float>((1.0 - 0.15 * (a / 3)) * us_[a % 3][cell]);
      case 5:
        return static_cast<float>(PhaseDensity(a + 1) * (1 - eps) * PhaseShare(a + 1, y));
      case 6:
        if (a == 0) return static_cast<float>(bedTemperature - 55.0 * lift);
        return static_cast<float>(bedTemperature - 8.0 * lift * a / std::max(c_.phases, 1));
      case 7:
        return static_cast<float>(SpeciesFraction(a, y, t));
      case 8: {
        const double speed2 = Square(us_[0][cell]) + Square(us_[1][cell]) + Square(us_[2][cell]);
        return static_cast<float>(1e-4 + 0.3 * speed2 * dense);
      }
      case 9: {
        const double front = 0.15 * t * (1 + 0.3 * a);
        return static_cast<float>(Logistic((front - y) / (2 * s_.dy)));
      }
      case 10:
        return static_cast<float>(5.0 * (1 - eps) * OxygenFraction(y) / (a + 1));
      case 11: {
        const double k = 1e-4 + 0.05 * (Square(ug_[0][cell]) + Square(ug_[1][cell]) + Square(ug_[2][cell]));
        return static_cast<float>(a == 0 ? k : 0.1643 * std::pow(k, 1.5) / (0.07 * s_.width));
      }
      default:
        return 0.0f;
    }
  }

 private:
  struct Bubble {
    Vec centre;
    double radius = 0;
  };

  static double Square(double x) { return x * x; }

  // Cell centre, with y up the column from the distributor. x and z are
  // where the grid puts the cell (for a cylinder: x = r cos(theta),
  // z = r sin(theta), around the axis at x = z = 0, the first interior
  // angular face at theta = 0).
  Vec Centre(int cell) const {
    const int64_t i = cell % s_.nx;
    const int64_t j = (cell / s_.nx) % s_.ny;
    const int64_t k = cell / (int64_t{s_.nx} * s_.ny);
    Vec p;
    p.y = (static_cast<double>(j) - 0.5) * s_.dy;
    const double across = (static_cast<double>(i) - 0.5) * s_.dx;
    if (s_.cylindrical && !s_.planar) {
      const double r = std::abs(across);
      const double theta = (static_cast<double>(k) - 0.5) * s_.dz;
      p.x = r * std::cos(theta);
      p.z = r * std::sin(theta);
    } else {
      p.x = across;
      p.z = s_.planar ? 0 : (static_cast<double>(k) - 0.5) * s_.dz;
    }
    return p;
  }

  double Radius(const Vec& p) const { return std::sqrt(p.x * p.x + p.z * p.z); }

  std::vector<Bubble> BubblesAt(double t) const {
    std::vector<Bubble> bubbles;
    const double path = bedHeight_;
    const double period = path / riseVelocity_;
    for (int b = 0; b < bubbleCount_; ++b) {
      const double s = Frac(t / period + Frac(0.1 + b * 0.618034));
      const double u = Frac(0.5 + b * 0.618034), v = Frac(0.25 + b * 0.381966);
      Vec anchor, middle;
      if (s_.cylindrical && !s_.planar) {
        const double r = 0.6 * s_.width * std::sqrt(u), theta = 2 * std::numbers::pi * v;
        anchor = {r * std::cos(theta), 0, r * std::sin(theta)};
      } else if (s_.cylindrical) {
        anchor = {0.6 * s_.width * u, 0, 0};
      } else {
        anchor = {s_.width * (0.2 + 0.6 * u), 0, s_.planar ? 0 : s_.depth * (0.2 + 0.6 * v)};
        middle = {s_.width / 2, 0, s_.depth / 2};
      }
      Bubble bubble;
      bubble.centre = anchor + 0.35 * s * (middle - anchor);
      bubble.centre.y = bubbleRadius_ + s * path;
      bubble.radius = bubbleRadius_ * (1 + 0.6 * s) * std::min(1.0, s / 0.08);
      bubbles.push_back(bubble);
    }
    return bubbles;
  }

  double BasePressure(double y) const {
    return kAtmosphere + kSolidsDensity * kGravity * (1 - kBedVoidage) * surfaceWidth_ *
                             SoftPlus((bedHeight_ - y) / surfaceWidth_);
  }

  // 1 near the middle, negative near the walls; integrates to zero over the
  // cross-section, so the solids going up balance those coming down.
  double CirculationProfile(const Vec& p) const {
    if (s_.cylindrical) {
      const double r = s_.planar ? p.x : Radius(p);
      return 1 - 2 * Square(r / s_.width);
    }
    const double across = std::cos(std::numbers::pi * p.x / s_.width);
    return s_.planar ? across : 0.5 * (across + std::cos(std::numbers::pi * p.z / s_.depth));
  }

  double WallDistance(const Vec& p) const {
    double d;
    if (s_.cylindrical)
      d = s_.width - (s_.planar ? std::abs(p.x) : Radius(p));
    else {
      d = std::min(p.x, s_.width - p.x);
      if (!s_.planar) d = std::min({d, p.z, s_.depth - p.z});
    }
    return std::max(d, 0.0);
  }

  // Velocity as stored: (x, y, z), or (radial, axial, angular) in a cylinder.
  Vec Stored(const Vec& u, const Vec& p) const {
    if (!s_.cylindrical || s_.planar) return u;
    const double r = Radius(p);
    const double c = r > 0 ? p.x / r : 1, sn = r > 0 ? -p.z / r : 0;  // cos and sin of the angle
    return {u.x * c - u.z * sn, u.y, -u.x * sn - u.z * c};
  }

  void ComputeCells(int64_t begin, int64_t end, const std::vector<Bubble>& bubbles, bool velocities) {
    const Vec up{0, 1, 0};
    for (int64_t cell = begin; cell < end; ++cell) {
      const Vec p = Centre(static_cast<int>(cell));
      const double inBed = 1 - Logistic((p.y - bedHeight_) / surfaceWidth_);
      double solids = inBed, pressure = BasePressure(p.y);
      Vec gas, grains;
      for (const Bubble& b : bubbles) {
        if (b.radius <= 0) continue;
        const Vec offset = p - b.centre;
        const double d = std::sqrt(Dot(offset, offset));
        const double inside = Logistic((b.radius - d) / edgeWidth_);
        solids *= 1 - inside;
        pressure += inside * inBed * (BasePressure(b.centre.y) - BasePressure(p.y));
        if (!velocities) continue;
        const Vec n = d > 1e-12 ? (1 / d) * offset : up;
        const double ratio = b.radius / std::max(d, b.radius), along = n.y;
        const Vec around = s_.planar ? riseVelocity_ * Square(ratio) * (2 * along * n - up)
                                     : riseVelocity_ * 0.5 * ratio * ratio * ratio * (3 * along * n - up);
        gas = gas + inBed * ((1 - inside) * around + inside * 1.5 * riseVelocity_ * up);
        grains = grains + inBed * (1 - inside) * 0.8 * around;
      }
      const double eps = 1 - (1 - kBedVoidage) * solids;
      eps_[cell] = static_cast<float>(eps);
      pg_[cell] = static_cast<float>(pressure);
      if (!velocities) continue;
      const double wall = 1 - std::exp(-WallDistance(p) / (1.5 * s_.dx));
      gas = wall * (gas + (kSuperficialVelocity / eps) * up);
      grains = wall * (solids > 0 ? 1.0 : 0.0) * (grains + (inBed * kCirculation * CirculationProfile(p)) * up);
      const Vec g = Stored(gas, p), q = Stored(grains, p);
      ug_[0][cell] = static_cast<float>(g.x), ug_[1][cell] = static_cast<float>(g.y);
      ug_[2][cell] = static_cast<float>(g.z);
      us_[0][cell] = static_cast<float>(q.x), us_[1][cell] = static_cast<float>(q.y);
      us_[2][cell] = static_cast<float>(q.z);
    }
  }

  // Fields shared by several arrays, for every cell at one time.
  void Compute(int timeRecord, bool velocities) {
    const std::vector<Bubble> bubbles = BubblesAt(times_[static_cast<size_t>(timeRecord)]);
    const int64_t cells = static_cast<int64_t>(eps_.size());
    // Every cell on its own: the same numbers whatever the pieces.
    mfix::ParallelFor(cells, 16384,
                      [&](int64_t begin, int64_t end) { ComputeCells(begin, end, bubbles, velocities); });
    frameTime_ = timeRecord;
    frameVelocities_ = velocities;
  }

  double PhaseDensity(int m) const { return kSolidsDensity + 500.0 * (m - 1); }

  // Share of the solids volume held by phase m: the denser phases sink.
  double PhaseShare(int m, double y) const {
    const int n = c_.phases;
    if (n <= 1) return 1.0;
    const double h = std::clamp(y / bedHeight_, 0.0, 1.0) - 0.5;
    double total = 0, mine = 0;
    for (int k = 1; k <= n; ++k) {
      const double w = 1 - 0.8 * h * (k - 0.5 * (n + 1)) / n;
      total += w;
      if (k == m) mine = w;
    }
    return mine / total;
  }

  double OxygenFraction(double y) const { return 0.23 * std::exp(-1.5 * std::max(y, 0.0) / bedHeight_); }

  // Mass fraction of array `a` of file 7: the gas species first, then those
  // of each solids phase. Each phase's fractions add up to one.
  double SpeciesFraction(int a, double y, double t) const {
    int phase = 0;
    while (phase < static_cast<int>(c_.species.size()) && a >= c_.species[phase]) a -= c_.species[phase++];
    const int n = phase < static_cast<int>(c_.species.size()) ? c_.species[phase] : 1;
    if (n <= 1) return 1.0;
    if (phase == 0) {
      const double oxygen = OxygenFraction(y);
      if (a == 0) return oxygen;
      if (n == 2) return 1 - oxygen;
      return a == 1 ? 0.23 - oxygen : 0.77 / (n - 2);
    }
    const double carbon = std::clamp(0.6 + 0.2 * y / s_.height - 0.05 * t, 0.05, 0.95);
    return a == 0 ? carbon : (1 - carbon) / (n - 1);
  }

  Shape s_;
  Catalog c_;
  std::vector<float> times_;
  double bubbleRadius_ = 0, riseVelocity_ = 0, bedHeight_ = 0, surfaceWidth_ = 0, edgeWidth_ = 0;
  int bubbleCount_ = 0;
  int frameTime_ = -1;
  bool frameVelocities_ = false;
  std::vector<float> eps_, pg_;
  std::array<std::vector<float>, 3> ug_, us_;
};

std::string PlainNumber(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

}  // namespace

std::string Synthesize(const SynthOptions& o) {
  const std::string suffix = ".RES";
  if (o.out.size() <= suffix.size() || o.out.compare(o.out.size() - suffix.size(), suffix.size(), suffix) != 0)
    throw Failure(kBadUsage, "mfixdb synth: " + o.out + ": the restart file's name must end in .RES");
  const float version = mfix::samples::VersionOf(o.versionText);
  if (!(version > 0) || o.versionText.size() > 100)
    throw Failure(kBadUsage, "mfixdb synth: --format-version \"" + o.versionText +
                                 "\": expected a version line such as \"RES = 01.8\"");
  const Shape shape = MakeShape(o.cells, o.cylindrical);
  if (o.solids < 0 || o.solids > 99) throw Failure(kBadUsage, "mfixdb synth: --solids must be 0 to 99");
  if (o.times < 0 || o.times > 100000) throw Failure(kBadUsage, "mfixdb synth: --times must be 0 to 100000");
  if (!(o.dt > 0) || !std::isfinite(o.dt)) throw Failure(kBadUsage, "mfixdb synth: --dt must be above 0");
  if (o.species.size() > static_cast<size_t>(o.solids) + 1)
    throw Failure(kBadUsage, "mfixdb synth: --species gives " + std::to_string(o.species.size()) +
                                 " counts for the gas and " + std::to_string(o.solids) + " solids phases");
  if (std::any_of(o.species.begin(), o.species.end(), [](int n) { return n < 0 || n > 999; }))
    throw Failure(kBadUsage, "mfixdb synth: --species counts must be 0 to 999");
  struct Needs {
    bool wanted;
    float from;
    const char* option;
    const char* version;
  };
  for (const Needs& n : {Needs{!o.species.empty(), 1.0401f, "--species", "above 1.04"},
                         Needs{o.scalars > 0, 1.3f, "--scalars", "1.3 or later"},
                         Needs{o.reactions > 0, 1.5f, "--reactions", "1.5 or later"},
                         Needs{o.turbulence, 1.5999f, "--turbulence", "1.5999 or later"}})
    if (n.wanted && version < n.from)
      throw Failure(kBadUsage, std::string("mfixdb synth: ") + n.option + " needs a version " + n.version);
  if (o.scalars < 0 || o.reactions < 0 || o.scalars > 999 || o.reactions > 999)
    throw Failure(kBadUsage, "mfixdb synth: --scalars and --reactions must be 0 to 999");

  mfix::samples::RunParams run;
  auto& r = run.restart;
  r.versionText = o.versionText;
  // RUN_NAME, as the simulator records it: the name its files are named by.
  r.runName = fs::path(o.out).stem().string();
  r.cellsX = shape.nx;
  r.cellsY = shape.ny;
  r.cellsZ = shape.nz;
  r.solidsPhaseCount = o.solids;
  r.speciesCounts.assign(static_cast<size_t>(o.solids) + 1, 1);
  std::copy(o.species.begin(), o.species.end(), r.speciesCounts.begin());
  r.widthsX.assign(static_cast<size_t>(shape.nx), shape.dx);
  r.widthsY.assign(static_cast<size_t>(shape.ny), shape.dy);
  r.widthsZ.assign(static_cast<size_t>(shape.nz), shape.planar ? shape.dx : shape.dz);
  r.coordinateText = o.cylindrical ? "CYLINDRICAL" : "CARTESIAN";
  if (!o.noUnits) r.unitsText = "SI";
  r.flags = mfix::samples::DefaultFlags(shape.nx, shape.ny, shape.nz);
  if (o.cylindrical && !shape.planar) {
    // A full ring is periodic in angle: its first and last angular layers are
    // cyclic boundary cells (flag 106), copies of the interior, not walls.
    const size_t plane = static_cast<size_t>(shape.nx) * static_cast<size_t>(shape.ny);
    std::fill(r.flags.begin(), r.flags.begin() + static_cast<std::ptrdiff_t>(plane), 106);
    std::fill(r.flags.end() - static_cast<std::ptrdiff_t>(plane), r.flags.end(), 106);
  }
  r.scalarCount = o.scalars;
  r.reactionRateCount = o.reactions;
  r.turbulence = o.turbulence ? 1 : 0;
  // Every result file, as MFIX writes them; those with nothing to hold have
  // only their time headers.
  run.files = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  run.times.clear();
  for (int n = 0; n < o.times; ++n) run.times.push_back(static_cast<float>(n * o.dt));

  Catalog catalog;
  catalog.phases = o.solids;
  catalog.species = version > 1.04f ? r.speciesCounts : std::vector<int>(r.speciesCounts.size(), 1);
  BedModel model(shape, catalog, run.times);
  // A stop signal ends the writing between two values (see the staging below).
  run.value = [&model](int file, int a, int t, int cell) {
    if (cell == 0 && StopRequested()) throw Failure(kInterrupted, "mfixdb synth: interrupted; nothing was written");
    return model.Value(file, a, t, cell);
  };

  const fs::path parent = fs::path(o.out).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw Failure(kBadInput, parent.string() + ": cannot create the folder: " + ec.message());
  }
  const std::string dir = parent.empty() ? "." : parent.string();
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    throw Failure(kBadInput, dir + ": cannot write here: " + ErrnoText(errno));
  // The files are written in a staging folder beside them and renamed into
  // place once all are complete: a run appears whole or not at all.
  {
    const StagingFolder staging(dir);
    std::vector<std::unique_ptr<PendingFile>> files;
    files.push_back(std::make_unique<PendingFile>(staging, o.out));
    for (int n : run.files)
      files.push_back(std::make_unique<PendingFile>(staging, mfix::samples::SpxPath(o.out, n)));
    const std::string base = files.front()->temp();
    try {
      mfix::samples::WriteRun(base.substr(0, base.size() - suffix.size()), run);
    } catch (const Failure&) {
      throw;
    } catch (const std::exception& e) {
      throw Failure(kBadInput, o.out + ": " + e.what());
    }
    for (const auto& file : files) file->Commit();
  }

  std::string size = std::to_string(shape.I) + " x " + std::to_string(shape.J);
  std::string withWalls = std::to_string(shape.nx) + " x " + std::to_string(shape.ny);
  if (!shape.planar) {
    size += " x " + std::to_string(shape.K);
    withWalls += " x " + std::to_string(shape.nz);
  }
  std::string text = "wrote " + o.out + " and its 11 result files: " + (o.cylindrical ? "cylindrical" : "Cartesian") +
                     " bed of " + size + " cells (" + withWalls + " with the boundary cells), " +
                     std::to_string(o.solids) + " solids phase" + (o.solids == 1 ? "" : "s") + ", " +
                     std::to_string(o.times) + " time state" + (o.times == 1 ? "" : "s");
  if (o.times > 1) text += " from t = 0 to " + PlainNumber(run.times.back()) + " s";
  return text;
}

}  // namespace mfixdb
