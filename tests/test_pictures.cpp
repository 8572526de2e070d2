// mfixdb render and plot: pictures read back with cairo and judged by their
// pixels (the colour at the centre of a cell, the outline of an inlet, the
// share of the picture a domain takes, a line where its values put it), the
// labels of a colour bar and the panels of a plot, and the one-line errors
// of both commands.

#include <cairo.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "canvas.h"
#include "csv.h"
#include "child_process.h"
#include "colormap.h"
#include "line_plot.h"
#include "mfix_writer.h"
#include "mfixdb_runner.h"
#include "run.h"
#include "slice.h"
#include "slice_drawing.h"
#include "slice_picture.h"
#include "support.h"
#include "ticks.h"
#include "variables.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Mfixdb;
using testsupport::ScratchDir;

// A PNG read back: its size and the 8-bit colour of a pixel.
class Png {
 public:
  explicit Png(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface_); }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  std::array<int, 3> At(double x, double y) const {
    const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    if (px < 0 || py < 0 || px >= width() || py >= height()) return {-1, -1, -1};
    const unsigned char* row = cairo_image_surface_get_data(surface_) + py * cairo_image_surface_get_stride(surface_);
    const uint32_t p = reinterpret_cast<const uint32_t*>(row)[px];
    return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
  }

 private:
  cairo_surface_t* surface_;
};

std::array<int, 3> Bytes(const pictures::Rgb& c) {
  return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
          static_cast<int>(std::lround(c.b * 255))};
}

// Within `tolerance` in each channel, without a message (for scans).
bool Close(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > tolerance) return false;
  return true;
}

// Within one step of 8-bit rounding in each channel.
::testing::AssertionResult Near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance = 1) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > tolerance)
      return ::testing::AssertionFailure() << "pixel (" << got[0] << ", " << got[1] << ", " << got[2]
                                           << "), expected (" << want[0] << ", " << want[1] << ", " << want[2] << ")";
  return ::testing::AssertionSuccess();
}

// The map's colour for a value in [lo, hi]: 256 equal bins, the top one
// closed; values beyond take the ends' colours.
std::array<int, 3> MapColor(const char* map, double value, double lo, double hi) {
  const int entry = std::clamp(static_cast<int>(std::floor((value - lo) / (hi - lo) * 256)), 0, 255);
  return Bytes(pictures::FindColorMap(map)->Entry(entry));
}

const std::array<int, 3> kGrey = Bytes(pictures::kWallColor), kNan = Bytes(pictures::kNanColor);

// A 2-D bed of 6 x 5 cells, 1 x 0.5 each (boundary columns walls, the
// bottom row inlet, the top row outlet), EP_g = i + 6 j + 100 * time
// record, cell (2, 2) NaN.
constexpr int kNx = 6, kNy = 5;
std::string RampBed(const ScratchDir& dir, int times = 1) {
  mfix::samples::RunParams run;
  run.restart.cellsX = kNx;
  run.restart.cellsY = kNy;
  run.restart.cellsZ = 1;
  run.files = {1};
  run.times.clear();
  for (int t = 0; t < times; ++t) run.times.push_back(0.25f * t);
  run.value = [](int, int, int record, int cell) {
    return cell == 2 + kNx * 2 ? std::nanf("") : static_cast<float>(cell + 100 * record);
  };
  return mfix::samples::WriteRun(dir / "BED", run);
}

pictures::SliceFrame FrameOf(double hMin, double hMax, double vMin, double vMax, int width) {
  pictures::SliceScene scene;
  scene.hMin = hMin, scene.hMax = hMax, scene.vMin = vMin, scene.vMax = vMax;
  return pictures::LayOutSlice(scene, width).frame;
}

TEST(Pictures, ColourTablesAreThePublishedOnes) {
  struct Case {
    const char* map;
    int entry;
    pictures::Rgb rgb;
  };
  for (const Case& c : {Case{"viridis", 0, {0.267004, 0.004874, 0.329415}},
                        Case{"viridis", 128, {0.127568, 0.566949, 0.550556}},
                        Case{"viridis", 255, {0.993248, 0.906157, 0.143936}},
                        Case{"cividis", 0, {0.0, 0.135112, 0.304751}},
                        Case{"cividis", 255, {0.995737, 0.909344, 0.217772}}, Case{"gray", 255, {1, 1, 1}}}) {
    const pictures::Rgb& got = pictures::FindColorMap(c.map)->Entry(c.entry);
    EXPECT_NEAR(got.r, c.rgb.r, 1e-6) << c.map << " " << c.entry;
    EXPECT_NEAR(got.g, c.rgb.g, 1e-6) << c.map << " " << c.entry;
    EXPECT_NEAR(got.b, c.rgb.b, 1e-6) << c.map << " " << c.entry;
  }
  // coolwarm runs from blue through a light grey to red.
  const pictures::ColorMap* cw = pictures::FindColorMap("coolwarm");
  EXPECT_GT(cw->Entry(0).b, cw->Entry(0).r);
  EXPECT_GT(cw->Entry(255).r, cw->Entry(255).b);
  EXPECT_GT(cw->Entry(128).g, 0.8);
}

bool Dark(const std::array<int, 3>& p) { return p[0] >= 0 && p[0] < 60 && p[1] < 60 && p[2] < 60; }

// Whether one of the pixels of a column within two of row y is dark.
bool DarkNear(const Png& png, double x, double y) {
  for (int dy = -2; dy <= 2; ++dy)
    if (Dark(png.At(x, y + dy))) return true;
  return false;
}

TEST(Pictures, TwoDimensionalBedColoursTheFluidsRangeAndOutlinesItsInletAndOutlet) {
  ScratchDir dir;
  const std::string res = RampBed(dir);
  const std::string out = dir / "bed.png";
  const pictures::SliceFrame f = FrameOf(0, 6, 0, 2.5, 600);
  EXPECT_GE(f.scale, 40) << "each cell spans several pixels";
  for (const char* map : {"viridis", "cividis"}) {
    const auto r = Mfixdb({"render", res, out, "--var", "EP_g", "--width", "600", "--colormap", map});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "\n");
    const Png png(out);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width(), 600);
    // The lattice spans 6 x 2.5; the colour range is that of the fluid
    // cells, i = 1..4 and j = 1..3 (less the NaN cell): the inlet row
    // (j = 0, values 1..4) takes the low end's colour, the outlet row
    // (j = 4, values 25..28) the high end's.
    const double lo = 1 + 6 * 1, hi = 4 + 6 * 3;
    for (int j = 0; j < kNy; ++j)
      for (int i = 0; i < kNx; ++i) {
        const auto pixel = png.At(f.X(i + 0.5), f.Y(0.5 * j + 0.25));
        const bool wall = i == 0 || i == kNx - 1;
        const auto want = wall ? kGrey : (i == 2 && j == 2) ? kNan : MapColor(map, i + 6 * j, lo, hi);
        EXPECT_TRUE(Near(pixel, want)) << map << " cell (" << i << ", " << j << ")";
      }
    // A dark line between the inlet row and the fluid above it, and
    // between the outlet row and the fluid below; none between two rows
    // of fluid.
    for (int i = 1; i < kNx - 1; ++i) {
      const double x = f.X(i + 0.3);
      EXPECT_TRUE(DarkNear(png, x, f.Y(0.5))) << map << " inlet, column " << i;
      EXPECT_FALSE(DarkNear(png, x, f.Y(1.5))) << map << " fluid, column " << i;
      EXPECT_FALSE(DarkNear(png, x, f.Y(1.0))) << map << " fluid, column " << i;
    }
    // The outlet's outline is dashed: dark along part of its edge.
    int dark = 0;
    for (double x = f.X(1); x < f.X(kNx - 1); ++x) dark += DarkNear(png, x, f.Y(2.0)) ? 1 : 0;
    EXPECT_GT(dark, (f.X(kNx - 1) - f.X(1)) / 3) << map;
  }
}

// The colour bar says where values lie beyond its range: a triangle in the
// end's colour past that end, and nothing there when none do.
TEST(Pictures, ColourBarEndsShowWhereValuesAreClamped) {
  ScratchDir dir;
  const std::string res = RampBed(dir);
  const std::string out = dir / "bed.png";
  pictures::SliceScene scene;
  scene.hMin = 0, scene.hMax = 6, scene.vMin = 0, scene.vMax = 2.5;
  const pictures::SliceLayout l = pictures::LayOutSlice(scene, 600);
  const double x = l.barLeft + l.barWidth / 2, past = 4 * l.unit;
  const auto white = std::array<int, 3>{255, 255, 255};
  struct Case {
    std::vector<std::string> range;
    bool below, above;
  };
  for (const Case& c : {Case{{}, true, true}, Case{{"--range", "0:30"}, false, false},
                        Case{{"--range", "0:10"}, false, true}, Case{{"--range", "20:40"}, true, false}}) {
    std::vector<std::string> args = {"render", res, out, "--var", "EP_g", "--width", "600"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    const auto r = Mfixdb(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Png png(out);
    ASSERT_TRUE(png.ok());
    const auto low = Bytes(pictures::FindColorMap("viridis")->Entry(0));
    const auto high = Bytes(pictures::FindColorMap("viridis")->Entry(255));
    const std::string range = c.range.empty() ? "fluid" : c.range[1];
    EXPECT_TRUE(Near(png.At(x, l.barTop + l.barHeight + past), c.below ? low : white)) << range;
    EXPECT_TRUE(Near(png.At(x, l.barTop - past), c.above ? high : white)) << range;
  }
  // An inlet or outlet value outside the range is clamped however little it
  // passes the end (a stored boundary value a hair below the fluid's); a
  // fluid value within a colour's step of an end is not marked.
  struct PortCase {
    double fluidLo, inlet, outlet;
    bool below, above;
  };
  const pictures::DrawingCachesReleaser releaser;  // drawn here, not by mfixdb
  const PortCase ports[] = {{0, -0.001, 10.001, true, true}, {0, 0, 10, false, false},
                            {-0.01, 5, 5, false, false}, {0, 3, 10.0001, false, true}};
  for (const PortCase& c : ports) {
    pictures::SliceScene cells = scene;
    const double values[] = {c.fluidLo, 10, c.inlet, c.outlet};
    const uint8_t kinds[] = {pictures::kFluidCell, pictures::kFluidCell, pictures::kInletCell, pictures::kOutletCell};
    for (int k = 0; k < 4; ++k) {
      cells.cells.AddCorner(1.5 * k, 0);
      cells.cells.AddCorner(1.5 * k + 1.5, 2.5);
      cells.cells.ClosePolygon();
      cells.kinds.push_back(kinds[k]);
    }
    pictures::SliceStyle style;
    style.map = pictures::FindColorMap("viridis");
    style.lo = 0, style.hi = 10, style.width = 600;
    {
      std::ofstream file(out, std::ios::binary);
      file << pictures::DrawSlice(cells, values, style);
    }
    const Png png(out);
    ASSERT_TRUE(png.ok());
    const auto low = Bytes(style.map->Entry(0)), high = Bytes(style.map->Entry(255));
    EXPECT_TRUE(Near(png.At(x, l.barTop + l.barHeight + past), c.below ? low : white)) << "inlet " << c.inlet;
    EXPECT_TRUE(Near(png.At(x, l.barTop - past), c.above ? high : white)) << "outlet " << c.outlet;
  }
}

// The picture takes the domain's shape: a tall column fills a narrow
// picture as high as the cap allows, a flat bed a low wide one, at either
// width the same picture scaled. Judged by the pixels of the domain (all
// cells fluid, of one value): their box against the picture's, its sides
// in the domain's proportions.
TEST(Pictures, PictureFollowsTheDomainsShape) {
  struct Case {
    int cellsX, cellsY;  // cells 1 x 0.5
    double minArea;      // the domain's share of the picture at least
    double minWidth;     // and of its width
    double heightOverWidth[2];  // the picture's, between
  };
  const Case cases[] = {
      {6, 60, 0.4, 0.4, {2.0, 4.0}},   // 6 x 30: as high as the cap allows, the width shrunk
      {20, 40, 0.5, 0.65, {0.7, 1.0}},  // 20 x 20
      {60, 4, 0.03, 0.65, {0.2, 0.5}},  // 60 x 2: no higher than the colour bar needs
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    mfix::samples::RunParams run;
    run.restart.cellsX = c.cellsX;
    run.restart.cellsY = c.cellsY;
    run.restart.flags.assign(static_cast<size_t>(c.cellsX * c.cellsY), 1);
    run.files = {1};
    run.times = {0.0f};
    run.value = [](int, int, int, int) { return 5.0f; };
    const std::string res = mfix::samples::WriteRun(dir / "BED", run);
    int sizes[2][2] = {};
    for (int scaled = 0; scaled < 2; ++scaled) {
      const int width = 800 * (1 + scaled);
      const std::string out = dir / "bed.png";
      const auto r = Mfixdb({"render", res, out, "--var", "EP_g", "--width", std::to_string(width), "--range", "0:10"});
      ASSERT_EQ(r.status, 0) << r.err;
      const Png png(out);
      ASSERT_TRUE(png.ok());
      SCOPED_TRACE(std::to_string(c.cellsX) + " x " + std::to_string(c.cellsY) + " at " + std::to_string(width));
      sizes[scaled][0] = png.width(), sizes[scaled][1] = png.height();
      const double ratio = static_cast<double>(png.height()) / png.width();
      EXPECT_GE(ratio, c.heightOverWidth[0]);
      EXPECT_LE(ratio, c.heightOverWidth[1]);
      EXPECT_LE(png.height(), pictures::kTallest * width + 1);
      const auto fluid = MapColor("viridis", 5, 0, 10);
      // The domain's columns and rows: those with more than half the most
      // fluid pixels of any (the colour bar has a strip of that colour too).
      std::vector<int> columns(png.width()), rows(png.height());
      for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x)
          if (Close(png.At(x, y), fluid, 1)) ++columns[x], ++rows[y];
      const auto span = [](const std::vector<int>& counts, int& first, int& last) {
        const int most = *std::max_element(counts.begin(), counts.end());
        first = static_cast<int>(counts.size()), last = -1;
        for (int i = 0; i < static_cast<int>(counts.size()); ++i)
          if (most > 0 && 2 * counts[i] > most) first = std::min(first, i), last = i;
      };
      int left = 0, right = 0, top = 0, bottom = 0;
      span(columns, left, right);
      span(rows, top, bottom);
      ASSERT_GE(right, left);
      const double w = right - left + 1, h = bottom - top + 1;
      // Equal scales: the height the width gives, to 2 % and the few pixels
      // the outline covers at each side.
      const double aspect = 0.5 * c.cellsY / c.cellsX;
      EXPECT_NEAR(h, w * aspect, 0.02 * w * aspect + 2 + 3.0 * width / 800);
      EXPECT_GE(w * h, c.minArea * png.width() * png.height());
      EXPECT_GE(w, c.minWidth * png.width());
    }
    // Twice the width: the same picture twice the size.
    EXPECT_NEAR(sizes[1][0], 2 * sizes[0][0], 2);
    EXPECT_NEAR(sizes[1][1], 2 * sizes[0][1], 2);
  }
}

TEST(Pictures, ColourBarLabelsBothEndsAndTheRoundTicksClearOfThem) {
  struct Case {
    double lo, hi, gap;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {0.413826, 1.0, 0.05, {"0.414", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0"}},
      {101, 328, 0.05, {"101", "150", "200", "250", "300", "328"}},
      {1.2e-7, 3.4e-6, 0.05, {"1.2e-07", "5e-07", "1e-06", "1.5e-06", "2e-06", "2.5e-06", "3e-06", "3.4e-06"}},
      // An end near a tick, but not on it, keeps the digits that tell them apart.
      {0.4, 0.9996, 0.05, {"0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "0.9996"}},
      // Ticks too close to an end give way (0.05 and 0.07 of the range from them).
      {0.95, 1.47, 0.15, {"0.95", "1.1", "1.2", "1.3", "1.47"}},
  };
  for (const Case& c : cases) {
    const std::vector<pictures::Label> labels = pictures::RangeLabels(c.lo, c.hi, c.gap);
    std::vector<std::string> texts;
    for (const pictures::Label& l : labels) texts.push_back(l.text);
    EXPECT_EQ(texts, c.labels) << c.lo << " to " << c.hi;
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front().value, c.lo);
    EXPECT_EQ(labels.back().value, c.hi);
    for (size_t i = 1; i < labels.size(); ++i)
      EXPECT_GT(labels[i].value - labels[i - 1].value, c.gap * (c.hi - c.lo)) << texts[i];
  }
}

// Over ranges from 1e-9 to 1e9, wide and narrow beside their magnitude,
// negative and across zero: every label of a colour bar reads as a number,
// each differs from the next and they rise; a tick reads as its value, an
// end to within half a step. The page's series axis is held to the same in
// the browser test (test_serve_browser.py).
TEST(Pictures, ColourBarLabelsAreDistinctAndInOrderAtEveryMagnitude) {
  struct Shape {
    double lo, hi;  // in units of the magnitude
  };
  const Shape shapes[] = {{0.413826, 1}, {1.0130, 1.0241}, {-0.7, 0.3}, {1, 1.00002}, {-2.5, -2.4913}, {0.12, 3.4}};
  for (int power = -9; power <= 9; ++power) {
    const double m = std::pow(10.0, power);
    for (const Shape& shape : shapes) {
      const double lo = shape.lo * m, hi = shape.hi * m;
      const pictures::Ticks ticks = pictures::RoundTicks(lo, hi, 4, 7);
      const std::vector<pictures::Label> labels = pictures::RangeLabels(lo, hi, 0.05);
      std::string all;
      for (const pictures::Label& l : labels) all += " " + l.text;
      SCOPED_TRACE(testing::Message() << lo << " to " << hi << ":" << all);
      ASSERT_GE(labels.size(), 2u);
      std::vector<double> read;
      for (size_t i = 0; i < labels.size(); ++i) {
        char* end = nullptr;
        read.push_back(std::strtod(labels[i].text.c_str(), &end));
        EXPECT_EQ(*end, '\0') << labels[i].text;
        const bool isEnd = i == 0 || i + 1 == labels.size();
        EXPECT_LE(std::abs(read[i] - labels[i].value), isEnd ? ticks.step / 2 : 1e-6 * ticks.step) << labels[i].text;
        if (i > 0) {
          EXPECT_GT(read[i], read[i - 1]) << labels[i - 1].text << " then " << labels[i].text;
        }
      }
    }
  }
  // The cylinder's pressure in dyne/cm²: the ends above and below their ticks.
  std::vector<std::string> texts;
  for (const pictures::Label& l : pictures::RangeLabels(1.0130e6, 1.0241e6, 0.05)) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"1.013e+06", "1.015e+06", "1.0175e+06", "1.02e+06", "1.0225e+06",
                                             "1.0241e+06"}));
}

// PNG bytes decoded by cairo.
cairo_surface_t* Decode(const std::string& bytes) {
  struct Reader {
    const std::string& bytes;
    size_t at = 0;
  } reader{bytes};
  return cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes.data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
}

TEST(Pictures, RectangleCellsTakeThePixelsCairoFillsForThem) {
  // Cell edges at and near pixel centres, where the rounding of cairo's
  // coordinates (24.8 fixed point) and its rule for a pixel whose centre
  // lies on an edge decide; the picture's cells against the same
  // rectangles filled by cairo itself (paths of their corners, without
  // antialiasing), pixel for pixel, inside the outline, with no pixel left
  // between neighbours.
  const double hMin = -0.3, hMax = 3.1, vMin = 0, vMax = 3.3;
  const double nearCentre[] = {0.5, 0.5 - 1.0 / 256, 0.5 + 1.0 / 256, 0.5 - 1.0 / 512, 0.5 + 1.0 / 512,
                               0.5 - 1.0 / 1024, 0.5 + 1.0 / 1024, 0.5 - 3.0 / 1024, 0.5 + 3.0 / 1024, 0.13, 0.0};
  // Drawing in this process: cairo's and fontconfig's caches go at the end.
  const pictures::DrawingCachesReleaser releaser;
  pictures::SliceStyle style;
  style.map = pictures::FindColorMap("viridis");
  style.lo = 0, style.hi = 70, style.title = "cells", style.variable = "v";
  for (int width : {333, 517, 1000, 1371}) {
    SCOPED_TRACE(width);
    style.width = width;
    pictures::SliceScene scene;
    scene.hMin = hMin, scene.hMax = hMax, scene.vMin = vMin, scene.vMax = vMax;
    const pictures::SliceLayout layout = pictures::LayOutSlice(scene, width);
    const pictures::SliceFrame& f = layout.frame;
    // Lattice lines a few pixels apart, each at a chosen fraction of a pixel.
    std::vector<double> hs = {hMin}, vs = {vMin};
    for (int m = 1; 5.0 * m + 2 < f.width; ++m)
      hs.push_back(hMin + (std::floor(f.left + 5.0 * m) + nearCentre[m % std::size(nearCentre)] - f.left) / f.scale);
    hs.push_back(hMax);
    for (int m = 1; 4.0 * m + 2 < f.height; ++m)
      vs.push_back(vMax - (std::floor(f.top + f.height - 4.0 * m) + nearCentre[(m * 3) % std::size(nearCentre)] - f.top) / f.scale);
    vs.push_back(vMax);
    std::vector<double> values;
    for (size_t j = 0; j + 1 < vs.size(); ++j)
      for (size_t i = 0; i + 1 < hs.size(); ++i) {
        scene.cells.AddCorner(hs[i], vs[j]);
        scene.cells.AddCorner(hs[i + 1], vs[j + 1]);
        scene.cells.ClosePolygon();
        scene.kinds.push_back(i == 0 ? pictures::kWallCell : pictures::kFluidCell);
        values.push_back((i * 7 + j * 3) % 11 == 5 ? NAN : double((i * 7 + j * 3) % 71));
      }
    for (auto [h, v] : {std::pair{hMin, vMin}, {hMax, vMin}, {hMax, vMax}, {hMin, vMax}}) scene.outline.AddCorner(h, v);
    scene.outline.ClosePolygon();
    cairo_surface_t* got = Decode(pictures::DrawSlice(scene, values, style));
    ASSERT_EQ(cairo_surface_status(got), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(got), layout.width);
    ASSERT_EQ(cairo_image_surface_get_height(got), layout.height);
    cairo_surface_t* want = cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height);
    cairo_t* cr = cairo_create(want);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (size_t p = 0; p < scene.cells.size(); ++p) {
      const double* c = scene.cells.hv.data() + 2 * scene.cells.offsets[p];
      const double x0 = f.X(c[0]), y0 = f.Y(c[1]), x1 = f.X(c[2]), y1 = f.Y(c[3]);
      const pictures::Rgb color = pictures::CellColor(style, scene.kinds[p] == pictures::kWallCell, values[p]);
      cairo_set_source_rgb(cr, color.r, color.g, color.b);
      cairo_move_to(cr, x0, y0);
      cairo_line_to(cr, x1, y0);
      cairo_line_to(cr, x1, y1);
      cairo_line_to(cr, x0, y1);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(want);
    const auto pixel = [](cairo_surface_t* s, int x, int y) {
      const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
      return reinterpret_cast<const uint32_t*>(row)[x] & 0xffffff;
    };
    // Inside the outline, clear of its antialiased stroke.
    const int margin = static_cast<int>(std::ceil(2 * layout.unit)) + 1;
    int differing = 0, compared = 0;
    for (int y = static_cast<int>(f.top) + margin; y < static_cast<int>(f.top + f.height) - margin; ++y)
      for (int x = static_cast<int>(f.left) + margin; x < static_cast<int>(f.left + f.width) - margin; ++x) {
        ++compared;
        EXPECT_NE(pixel(got, x, y), 0xffffffu) << "a pixel no cell covers at (" << x << ", " << y << ")";
        if (pixel(got, x, y) != pixel(want, x, y) && ++differing <= 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << pixel(got, x, y) << " against cairo's "
                        << pixel(want, x, y);
      }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(compared, width * width / 8);
    cairo_surface_destroy(want);
    cairo_surface_destroy(got);
  }
}

TEST(Pictures, ThreeDimensionalSliceCutsTheLayerAtItsPosition) {
  ScratchDir dir;
  mfix::samples::RunParams run;
  run.restart.cellsX = 5;
  run.restart.cellsY = 4;
  run.restart.cellsZ = 6;  // z widths 0.25: layers k at [0.25 (k - 1), 0.25 k]
  run.restart.flags.assign(5 * 4 * 6, 1);
  run.files = {1};
  run.times = {0.0f};
  run.value = [](int, int, int, int cell) { return static_cast<float>(cell); };
  const std::string res = mfix::samples::WriteRun(dir / "BOX", run);
  const std::string out = dir / "box.png";
  struct Case {
    std::string slice;
    int across;  // the layer cut
    char axis;
  };
  for (const Case& c : {Case{"z=0.35", 2, 'z'}, Case{"z=1.2", 5, 'z'}, Case{"x=2.2", 3, 'x'}, Case{"y=-0.4", 0, 'y'}}) {
    const auto r = Mfixdb({"render", res, out, "--var", "EP_g", "--slice", c.slice, "--width", "700", "--range", "0:120"});
    ASSERT_EQ(r.status, 0) << c.slice << ": " << r.err;
    const Png png(out);
    ASSERT_TRUE(png.ok());
    // The slice's axes: x to the right where x lies in it, the other one up;
    // the first interior face of each axis at 0, the boundary layer before.
    const double width[3] = {1.0, 0.5, 0.25};
    const int cells[3] = {5, 4, 6};
    const int a = c.axis - 'x', h = a == 0 ? 2 : 0, v = a == 1 ? 2 : 1;
    const pictures::SliceFrame f =
        FrameOf(-width[h], (cells[h] - 1) * width[h], -width[v], (cells[v] - 1) * width[v], 700);
    for (int p = 0; p < cells[h]; ++p)
      for (int q = 0; q < cells[v]; ++q) {
        int ijk[3];
        ijk[a] = c.across, ijk[h] = p, ijk[v] = q;
        const double value = ijk[0] + 5 * ijk[1] + 20 * ijk[2];
        EXPECT_TRUE(Near(png.At(f.X((p - 0.5) * width[h]), f.Y((q - 0.5) * width[v])), MapColor("viridis", value, 0, 120)))
            << c.slice << " cell " << p << ", " << q;
      }
  }
}

// A mass fraction names the species the deck gives it in a slice's title
// and in a plot's legend ("X_g_1 (SiH4)"); X_g_11 is not X_g_1's, and
// other variables keep their names.
TEST(Pictures, MassFractionsNameTheirSpeciesInTitlesAndLegends) {
  ScratchDir dir;
  mfix::samples::RunParams params;
  params.restart.speciesCounts = {11, 1};
  params.times = {0.0f};
  const std::string restart = mfix::samples::WriteRun(dir / "SIL", params);
  std::ofstream(dir / "SIL.mfx") << "SPECIES_ALIAS_g(1) = 'SiH4'\nSPECIES_g(11) = 'N2'\n";
  const auto plugin = mfixdb::Plugin::Load(MFIX_PLUGIN_PATH);
  const mfixdb::Run run(*plugin, restart);
  const mfixdb::Variable& silane = run.variables()[mfixdb::FindVariable(run, "X_g:SiH4")];
  ASSERT_EQ(silane.name, "X_g_1");
  mfixdb::SliceDrawing drawing;
  drawing.variable = &silane;
  drawing.map = pictures::FindColorMap("viridis");
  const mfixdb::Slice slice = mfixdb::MakeSlice(run, mfixdb::SliceRequest{});
  EXPECT_NE(mfixdb::SliceStyleOf(run, slice, drawing, 0, {0.0, 1.0}).title.find("SIL  ·  X_g_1 (SiH4)  ·  t = 0 s"),
            std::string::npos);
  const std::pair<const char*, const char*> legends[] = {
      {"X_g_1", "X_g_1 (SiH4)"}, {"X_g_11", "X_g_11 (N2)"}, {"X_g_1 [-]", "X_g_1 (SiH4) [-]"},
      {"X_g_10", "X_g_10"},      {"EP_g", "EP_g"},          {"X_g_1_mean", "X_g_1_mean"},
  };
  for (const auto& [column, shown] : legends) EXPECT_EQ(mfixdb::WithSpecies(run, column), shown) << column;
}

// A slice knows what each cell it cuts is, and names its place to a tenth
// of the cells across it.
TEST(Pictures, SliceKnowsItsCellsKindsAndNamesItsPlaceToATenthOfACell) {
  ScratchDir dir;
  mfix::samples::RunParams params;
  params.restart.cellsX = 5;
  params.restart.cellsY = 4;
  params.restart.cellsZ = 6;  // cells 1, 0.5 and 0.25 wide; the writer's walls, inlet and outlet
  params.files = {1};
  params.times = {0.0f};
  const auto plugin = mfixdb::Plugin::Load(MFIX_PLUGIN_PATH);
  const mfixdb::Run run(*plugin, mfix::samples::WriteRun(dir / "BOX", params));
  struct Case {
    const char* slice;
    const char* place;
  };
  // A plane on a face between two layers (to a rounding error) names the
  // layer it shows, the one above.
  for (const Case& c : {Case{"z=0.065625", "z = 0.07"}, Case{"y=0.123456", "y = 0.12"}, Case{"x=2.2", "x = 2.2"},
                        Case{"x=-0.5", "x = -0.5"}, Case{"z=1e-9", "z = 0, on a face: the cells from 0 to 0.25"},
                        Case{"y=1", "y = 1, on a face: the cells from 1 to 1.5"},
                        Case{"x=3", "x = 3, on a face: the cells from 3 to 4"}, Case{"x=4", "x = 4"},
                        Case{"z=-0.25", "z = -0.25"}})
    EXPECT_EQ(mfixdb::MakeSlice(run, mfixdb::ParseSlice(c.slice)).description, c.place);
  // The default plane, across the smallest extent (z, 1.5 from -0.25 to
  // 1.25), whose middle 0.5 is a face: the centre of the layer below it.
  const mfixdb::Slice middle = mfixdb::MakeSlice(run, mfixdb::SliceRequest{});
  EXPECT_EQ(middle.description, "z = 0.38");
  EXPECT_EQ(middle.plane.axis, 'z');
  EXPECT_DOUBLE_EQ(middle.plane.value, 0.375);
  // Layer k = 2: walls in columns i = 0 and 4, the inlet below (j = 0)
  // and the outlet above (j = 3) between them, fluid inside.
  const mfixdb::Slice slice = mfixdb::MakeSlice(run, mfixdb::ParseSlice("z=0.35"));
  int kinds[4] = {};
  for (uint8_t k : slice.scene.kinds) ++kinds[k];
  EXPECT_EQ(kinds[pictures::kFluidCell], 6);
  EXPECT_EQ(kinds[pictures::kWallCell], 8);
  EXPECT_EQ(kinds[pictures::kInletCell], 3);
  EXPECT_EQ(kinds[pictures::kOutletCell], 3);
}

// A cylinder: radial cells 1 wide (the first column on the axis, the last a
// wall), 4 axial cells, 6 angular layers of 60 degrees between two cyclic
// ones; EP_g = 10 k + i.
std::string RampCylinder(const ScratchDir& dir) {
  mfix::samples::RunParams run;
  auto& r = run.restart;
  r.cellsX = 5;
  r.cellsY = 4;
  r.cellsZ = 8;
  r.coordinateText = "CYLINDRICAL";
  r.widthsZ.assign(8, std::numbers::pi / 3);
  r.flags.resize(5 * 4 * 8);
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 5; ++i) r.flags[i + 5 * j + 20 * k] = (k == 0 || k == 7) ? 106 : i == 4 ? 100 : 1;
  run.files = {1};
  run.times = {0.0f};
  run.value = [](int, int, int, int cell) { return static_cast<float>(10 * (cell / 20) + cell % 5); };
  return mfix::samples::WriteRun(dir / "CYL", run);
}

TEST(Pictures, CylinderDiscAndPlaneThroughTheAxisShowEachSectorWhereTheMeshHasIt) {
  ScratchDir dir;
  const std::string res = RampCylinder(dir);
  const std::string out = dir / "cyl.png";
  // Across the axis: a point at radius r and angle a of layer k (from
  // 60 (k - 1) to 60 k degrees) lies at x = r cos a, z = r sin a, shown with
  // x to the right and z up.
  auto r = Mfixdb({"render", res, out, "--var", "EP_g", "--slice", "y=1.0", "--width", "700", "--range", "0:80"});
  ASSERT_EQ(r.status, 0) << r.err;
  {
    const Png png(out);
    ASSERT_TRUE(png.ok());
    const pictures::SliceFrame f = FrameOf(-4, 4, -4, 4, 700);
    for (int k = 1; k <= 6; ++k)
      for (int i = 2; i <= 4; ++i) {
        // Inside the straight chords of the sector at its middle angle.
        const double radius = i == 4 ? 3.2 : i - 0.5, angle = (k - 0.5) * std::numbers::pi / 3;
        const auto pixel = png.At(f.X(radius * std::cos(angle)), f.Y(radius * std::sin(angle)));
        const auto want = i == 4 ? kGrey : MapColor("viridis", 10 * k + i, 0, 80);
        EXPECT_TRUE(Near(pixel, want)) << "layer " << k << " column " << i;
      }
  }
  // Along the axis, x = 0: z to the right, y up (from -0.5 to 1.5); z > 0 is
  // the angle 90 degrees (layer 2), z < 0 the angle 270 degrees (layer 5).
  r = Mfixdb({"render", res, out, "--var", "EP_g", "--slice", "x=0", "--width", "700", "--range", "0:80"});
  ASSERT_EQ(r.status, 0) << r.err;
  {
    const Png png(out);
    ASSERT_TRUE(png.ok());
    // The plane meets the cells' straight edges at the chord.
    const double rim = 4 * std::cos(std::numbers::pi / 6);
    const pictures::SliceFrame f = FrameOf(-rim, rim, -0.5, 1.5, 700);
    for (int i = 2; i <= 3; ++i)
      for (int side : {-1, 1}) {
        const int k = side < 0 ? 5 : 2;
        const double h = side * (i - 0.5) * std::cos(std::numbers::pi / 6);
        EXPECT_TRUE(Near(png.At(f.X(h), f.Y(0.75)), MapColor("viridis", 10 * k + i, 0, 80)))
            << "side " << side << " column " << i;
      }
  }
  // Along the axis but off it, z = -1.5: x to the right, y up. The plane
  // leaves the hexagonal rim (radius 4) at x = +-(4 - 2 * 1.5 / (4 sin 60)),
  // and meets layer 5 (240 to 300 degrees) in column 2 about x = 0, layer 6
  // (300 to 360 degrees) in column 3 at x = 1.9 (radius 2.42, 322 degrees).
  r = Mfixdb({"render", res, out, "--var", "EP_g", "--slice", "z=-1.5", "--width", "700", "--range", "0:80"});
  ASSERT_EQ(r.status, 0) << r.err;
  {
    const Png png(out);
    ASSERT_TRUE(png.ok());
    const double edge = 4 - 2 * 1.5 / (4 * std::sin(std::numbers::pi / 3));
    const pictures::SliceFrame f = FrameOf(-edge, edge, -0.5, 1.5, 700);
    for (const auto& [x, value] : {std::pair{0.0, 52}, {-0.6, 52}, {0.6, 52}, {1.9, 63}})
      EXPECT_TRUE(Near(png.At(f.X(x), f.Y(0.75)), MapColor("viridis", value, 0, 80))) << "x = " << x;
  }
  // Through the axis on the faces at 0 and 180 degrees, z = 0: the cells on
  // the side z > 0 on both, layer 1 for x > 0 and layer 3 for x < 0, and
  // the picture says so.
  const auto plugin = mfixdb::Plugin::Load(MFIX_PLUGIN_PATH);
  const mfixdb::Run run(*plugin, res);
  EXPECT_EQ(mfixdb::MakeSlice(run, mfixdb::ParseSlice("z=0")).description,
            "z = 0, on cell faces: the cells on the side z > 0");
  EXPECT_EQ(mfixdb::MakeSlice(run, mfixdb::ParseSlice("x=0")).face, "");
  r = Mfixdb({"render", res, out, "--var", "EP_g", "--slice", "z=0", "--width", "700", "--range", "0:80"});
  ASSERT_EQ(r.status, 0) << r.err;
  {
    const Png png(out);
    ASSERT_TRUE(png.ok());
    const pictures::SliceFrame f = FrameOf(-4, 4, -0.5, 1.5, 700);
    for (int i = 2; i <= 3; ++i)
      for (int side : {-1, 1}) {
        const int k = side > 0 ? 1 : 3;
        EXPECT_TRUE(Near(png.At(f.X(side * (i - 0.5)), f.Y(0.75)), MapColor("viridis", 10 * k + i, 0, 80)))
            << "side " << side << " column " << i;
      }
  }
}

// Annuli (an inner radius from the deck, so no column of points on the
// axis) of 3 and 8 angular cells in a full ring and of 8 cells over a
// quarter turn: the disc across the axis and the sheets along it are those
// of a cylinder, and the probe of each finds every fluid cell at its own
// centre, worked out by hand: the mean of its corners, at the middle of
// its axial layer, its middle angle and ((r0 + r1) / 2) cos(half its angle)
// from the axis.
TEST(Pictures, AnnulusSlicesAreThoseOfACylinderAndFindEachCellAtItsCentre) {
  struct Case {
    const char* what;
    int angular;  // interior angular cells
    double turn;  // the angle they span
  };
  for (const Case& c : {Case{"3 cells round", 3, 2 * std::numbers::pi}, Case{"8 cells round", 8, 2 * std::numbers::pi},
                        Case{"8 cells over a quarter", 8, std::numbers::pi / 2}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const int nx = 5, ny = 4, nz = c.angular + 2;
    const bool full = c.turn > 6;
    mfix::samples::RunParams run;
    auto& r = run.restart;
    r.cellsX = nx;
    r.cellsY = ny;
    r.cellsZ = nz;
    r.coordinateText = "CYLINDRICAL";
    r.widthsX = {0.02, 0.04, 0.03, 0.05, 0.02};
    r.widthsY = {0.1, 0.2, 0.3, 0.1};
    r.widthsZ.assign(static_cast<size_t>(nz), c.turn / c.angular);
    r.flags.resize(static_cast<size_t>(nx * ny * nz));
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          r.flags[static_cast<size_t>(i + nx * j + nx * ny * k)] =
              (k == 0 || k == nz - 1) ? (full ? 106 : 100) : (i == 0 || i == nx - 1) ? 100 : 1;
    run.files = {1};
    run.times = {0.0f};
    const std::string restart = mfix::samples::WriteRun(dir / "ANN", run);
    std::ofstream(dir / "ANN.mfx") << "x_min = 0.05\n";
    const auto plugin = mfixdb::Plugin::Load(MFIX_PLUGIN_PATH);
    const mfixdb::Run opened(*plugin, restart);
    // Faces as the simulator places them: the first interior face at the
    // minimum (x_min 0.05, y and the angle 0), one width before it the first.
    const auto faces = [](const std::vector<double>& widths, double start) {
      std::vector<double> f = {start - widths[0], start};
      for (size_t l = 1; l < widths.size(); ++l) f.push_back(f.back() + widths[l]);
      return f;
    };
    const std::vector<double> fr = faces(r.widthsX, 0.05), fy = faces(r.widthsY, 0.0), fa = faces(r.widthsZ, 0.0);
    EXPECT_NO_THROW(mfixdb::MakeSlice(opened, {}));  // the default plane
    const auto indicesOf = [&](const mfixdb::Slice& slice, double h, double v) {
      const std::optional<mfixdb::CellRef> found = mfixdb::SliceCellAt(slice, h, v);
      if (!found) return std::array<int, 3>{-1, -1, -1};
      const mfixdb::Block& block = opened.blocks()[found->block];
      std::array<int, 3> at{};
      for (int a = 0; a < 3; ++a)
        at[a] = static_cast<int>(block.CellArray(a == 0 ? "I" : a == 1 ? "J" : "K")->GetComponent(found->cell, 0));
      return at;
    };
    for (int j = 1; j < ny - 1; ++j) {
      const double y = (fy[j] + fy[j + 1]) / 2;
      const mfixdb::Slice disc = mfixdb::MakeSlice(opened, {'y', y});
      EXPECT_EQ(disc.scene.hName.substr(0, 1) + disc.scene.vName.substr(0, 1), "xz");
      for (int k = 1; k < nz - 1; ++k)
        for (int i = 1; i < nx - 1; ++i) {
          SCOPED_TRACE("cell " + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k));
          const double angle = (fa[k] + fa[k + 1]) / 2, half = (fa[k + 1] - fa[k]) / 2;
          const double radius = (fr[i] + fr[i + 1]) / 2 * std::cos(half);
          const double x = radius * std::cos(angle), z = radius * std::sin(angle);
          const std::array<int, 3> want = {i + 1, j + 1, k + 1};
          EXPECT_EQ(indicesOf(disc, x, z), want) << "on the disc y = " << y;
          // The sheets along the axis through the centre: x = const shows
          // z to the right, z = const x; y up in both.
          EXPECT_EQ(indicesOf(mfixdb::MakeSlice(opened, {'x', x}), z, y), want) << "on the sheet x = " << x;
          EXPECT_EQ(indicesOf(mfixdb::MakeSlice(opened, {'z', z}), x, y), want) << "on the sheet z = " << z;
        }
      // Nothing in the hole: the axis lies inside the inner wall's radius.
      EXPECT_EQ(indicesOf(disc, 0.0, 0.0), (std::array<int, 3>{-1, -1, -1}));
    }
  }
}

// --mean: one picture of each cell's mean over the chosen states, a
// headless look at what average writes.
TEST(Pictures, MeanOverStatesIsOnePictureOfEachCellsMean) {
  ScratchDir dir;
  const std::string res = RampBed(dir, 4);
  const std::string out = dir / "mean/bed_mean.png";
  const auto r = Mfixdb({"render", res, out, "--var", "EP_g", "--mean", "--times", "1:3", "--range", "0:400",
                         "--width", "600", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, out + "\n");
  const Png png(out);
  ASSERT_TRUE(png.ok());
  // Cell (3, 2) holds 15 + 100 r in record r: its mean over records 1..3 is 215.
  const pictures::SliceFrame f = FrameOf(0, 6, 0, 2.5, 600);
  EXPECT_TRUE(Near(png.At(f.X(3.5), f.Y(1.25)), MapColor("viridis", 215, 0, 400)));
  EXPECT_TRUE(Near(png.At(f.X(1.5), f.Y(0.75)), MapColor("viridis", 7 + 200, 0, 400)));
  // One picture: a %d field, or --time, is bad usage.
  EXPECT_EQ(Mfixdb({"render", res, dir / "m_%d.png", "--var", "EP_g", "--mean"}).status, 2);
  EXPECT_EQ(Mfixdb({"render", res, dir / "m.png", "--var", "EP_g", "--mean", "--time", "1"}).status, 2);
}

TEST(Pictures, TimeSequenceSharesOneColourRange) {
  ScratchDir dir;
  const std::string res = RampBed(dir, 4);
  const std::string pattern = dir / "frames/bed_%03d.png";
  const auto r = Mfixdb({"render", res, pattern, "--var", "EP_g", "--times", "1:3", "--jobs", "3", "--width", "600"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir / "frames/bed_001.png\n" + dir / "frames/bed_002.png\n" + dir / "frames/bed_003.png\n");
  EXPECT_FALSE(fs::exists(dir / "frames/bed_000.png"));
  // Values of the fluid cells of records 1..3 shown: 107 .. 322.
  const pictures::SliceFrame f = FrameOf(0, 6, 0, 2.5, 600);
  for (int record = 1; record <= 3; ++record) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/bed_%03d.png", record);
    const Png png(dir / name);
    ASSERT_TRUE(png.ok()) << name;
    EXPECT_TRUE(Near(png.At(f.X(3.5), f.Y(1.25)), MapColor("viridis", 3 + 6 * 2 + 100 * record, 107, 322))) << name;
  }
  // "all" is every state, as ":" is (which mpirun takes as its own).
  const auto all = Mfixdb({"render", res, dir / "all/bed_%d.png", "--var", "EP_g", "--times", "all", "--quiet"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, dir / "all/bed_0.png\n" + dir / "all/bed_1.png\n" + dir / "all/bed_2.png\n" + dir / "all/bed_3.png\n");
  // Indices from the end, as export and stats take them: -3:-1 of four
  // states are states 1 to 3, the same pictures byte for byte.
  const auto fromEnd = Mfixdb({"render", res, dir / "end/bed_%03d.png", "--var", "EP_g", "--times", "-3:-1", "--width",
                               "600", "--quiet"});
  ASSERT_EQ(fromEnd.status, 0) << fromEnd.err;
  EXPECT_EQ(fromEnd.out, dir / "end/bed_001.png\n" + dir / "end/bed_002.png\n" + dir / "end/bed_003.png\n");
  const auto bytes = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  for (const char* name : {"bed_001.png", "bed_002.png", "bed_003.png"})
    EXPECT_EQ(bytes(dir / (std::string("end/") + name)), bytes(dir / (std::string("frames/") + name))) << name;
}

// Two lines crossing, one rising into the top right corner: each where its
// values put it all along, the legend clear of them.
TEST(Pictures, PlotDrawsStraightLinesWhereTheirValuesAreWithTheLegendClearOfThem) {
  // The layout measures text in this process: its font caches go at the end.
  const pictures::DrawingCachesReleaser releaser;
  ScratchDir dir;
  const std::string csv = dir / "series.csv";
  pictures::LinePlot expected;
  expected.series = {{"falling", {}, ""}, {"rising", {}, ""}};
  {
    std::ofstream f(csv);
    f << "time,falling,rising\n";
    for (int t = 0; t <= 10; ++t) {
      f << 0.5 * t << "," << 20 - 2 * t << "," << 2 * t << "\n";
      expected.times.push_back(0.5 * t);
      expected.series[0].values.push_back(20 - 2 * t);
      expected.series[1].values.push_back(2 * t);
    }
  }
  expected.width = 800;
  expected.height = 500;
  const std::string out = dir / "plot.png";
  const auto r = Mfixdb({"plot", out, "--csv", csv, "--width", "800", "--height", "500", "--title", "two lines"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Png png(out);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png.width(), 800);
  EXPECT_EQ(png.height(), 500);
  const pictures::PlotLayout layout = pictures::LayOutPlot(expected);
  ASSERT_EQ(layout.panels.size(), 1u) << "one unit, one magnitude: one panel";
  const pictures::PlotFrame& f = layout.panels.front().frame;
  // The values' span inside the frame, with a little room above and below.
  EXPECT_LT(f.y0, 0);
  EXPECT_GT(f.y1, 20);
  EXPECT_LT(f.y1 - f.y0, 1.2 * 20);
  for (int s = 0; s < 2; ++s) {
    const auto line = Bytes(pictures::LineColor(s));
    for (double t = 0.1; t < 5; t += 0.2) {
      if (std::abs(t - 2.5) < 0.4) continue;  // where they cross
      const double value = s == 0 ? 20 - 4 * t : 4 * t;
      const double x = f.X(t), y = f.Y(value);
      // The line is antialiased: one of the pixels around its centre is fully
      // covered.
      bool on = false;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) on = on || Near(png.At(x + dx, y + dy), line, 30);
      EXPECT_TRUE(on) << expected.series[s].name << " at t = " << t;
      EXPECT_FALSE(Near(png.At(x, y - 12), line, 80)) << "above " << expected.series[s].name << " at t = " << t;
    }
  }
}

// Values of different units, or magnitudes more than 100 times apart, get
// panels of their own, each with its value axis and unit.
TEST(Pictures, PlotPanelsGroupSeriesOfOneUnitAndMagnitude) {
  struct Case {
    std::vector<pictures::Series> series;
    std::vector<std::string> yNames;  // of the panels, top to bottom
  };
  const std::vector<double> bed = {0.4, 0.7, 1.0}, pressure = {101325, 101500, 101400};
  const std::vector<Case> cases = {
      {{{"EP_g", bed, "-"}, {"P_g", pressure, "Pa"}}, {"EP_g [-]", "P_g [Pa]"}},
      {{{"a", bed, ""}, {"b", pressure, ""}}, {"a", "b"}},
      {{{"a", bed, ""}, {"b", {0.2, 0.45, 0.3}, ""}}, {"a, b"}},
      {{{"P_g", pressure, "Pa"}, {"P_star", {0, 0, 0}, "Pa"}, {"EP_g", bed, "-"}}, {"P_g [Pa]", "P_star [Pa]", "EP_g [-]"}},
      // A vector's parts across zero and one that is zero throughout: one
      // panel, named once for the vector.
      {{{"U_magnitude", {1.4, 0.8, 1.1}, "m/s"}, {"U_X", {-0.15, 0.3, 0.02}, "m/s"}, {"U_Z", {0, 0, 0}, "m/s"}},
       {"U [m/s]"}},
      {{{"U_X", {-0.15, 0.3, 0.02}, "m/s"}, {"V_s_1", {0.1, 0.2, 0.3}, "m/s"}}, {"U_X, V_s_1 [m/s]"}},
      {{{"small", {1e-3, 2e-3, 1e-3}, "m"}, {"large", {0.5, 0.2, 0.1}, "m"}, {"middle", {0.01, 0.02, 0.03}, "m"}},
       {"small, middle [m]", "large [m]"}},
  };
  for (const Case& c : cases) {
    pictures::LinePlot plot;
    plot.times = {0, 1, 2};
    plot.series = c.series;
    std::vector<std::string> names;
    for (const pictures::PlotPanel& p : pictures::PanelsOf(plot)) names.push_back(p.yName);
    EXPECT_EQ(names, c.yNames) << c.series.front().name << ", " << c.series[1].name;
  }
}

// A plot of EP_g and P_g: each line spans its own panel's height rather
// than one lying flat under the other's scale.
TEST(Pictures, PlotOfTwoScalesDrawsEachLineAcrossItsPanel) {
  // The layout measures text in this process: its font caches go at the end.
  const pictures::DrawingCachesReleaser releaser;
  ScratchDir dir;
  const std::string csv = dir / "series.csv";
  pictures::LinePlot expected;
  expected.series = {{"EP_g", {}, ""}, {"P_g", {}, ""}};
  {
    std::ofstream f(csv);
    f << "time,EP_g,P_g\n";
    for (int t = 0; t < 40; ++t) {
      const double ep = 0.4 + 0.015 * t, p = 101325 + 5 * t;
      f << 0.05 * t << "," << ep << "," << p << "\n";
      expected.times.push_back(0.05 * t);
      expected.series[0].values.push_back(ep);
      expected.series[1].values.push_back(p);
    }
  }
  const std::string out = dir / "plot.png";
  const auto r = Mfixdb({"plot", out, "--csv", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  const Png png(out);
  ASSERT_TRUE(png.ok());
  const pictures::PlotLayout layout = pictures::LayOutPlot(expected);
  ASSERT_EQ(layout.panels.size(), 2u);
  EXPECT_EQ(png.height(), layout.height);
  for (size_t p = 0; p < 2; ++p) {
    const pictures::PlotFrame& f = layout.panels[p].frame;
    const auto line = Bytes(pictures::LineColor(p));
    int top = png.height(), bottom = -1;
    for (int y = static_cast<int>(f.top); y < f.top + f.height; ++y)
      for (int x = static_cast<int>(f.left); x < f.left + f.width; ++x)
        if (Close(png.At(x, y), line, 20)) top = std::min(top, y), bottom = std::max(bottom, y);
    EXPECT_GT(bottom - top, 0.8 * f.height) << expected.series[p].name;
  }
}

// Markers on the points of a series with few of them, none where there are
// many: judged just above the line, at a point and half way to the next.
TEST(Pictures, PlotMarksThePointsWhereThereAreFew) {
  // The layout measures text in this process: its font caches go at the end.
  const pictures::DrawingCachesReleaser releaser;
  for (int points : {12, 60}) {
    ScratchDir dir;
    const std::string csv = dir / "series.csv";
    pictures::LinePlot expected;
    expected.width = 1800, expected.height = 1120;
    expected.series = {{"flat", {}, ""}};
    {
      std::ofstream f(csv);
      f << "time,flat\n";
      for (int t = 0; t < points; ++t) {
        f << t << ",1\n";
        expected.times.push_back(t);
        expected.series[0].values.push_back(1);
      }
    }
    const std::string out = dir / "plot.png";
    const auto r = Mfixdb({"plot", out, "--csv", csv, "--width", "1800", "--height", "1120"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Png png(out);
    ASSERT_TRUE(png.ok());
    const pictures::PlotLayout layout = pictures::LayOutPlot(expected);
    const pictures::PlotFrame& f = layout.panels.front().frame;
    const auto line = Bytes(pictures::LineColor(0));
    const double above = 1.8 * layout.unit;  // past the line's half width, inside a marker
    for (int t = 1; t + 1 < points; t += 3) {
      EXPECT_EQ(Near(png.At(f.X(t), f.Y(1) - above), line, 20), points < 30) << points << " points, at " << t;
      EXPECT_FALSE(Near(png.At(f.X(t + 0.5), f.Y(1) - above), line, 20)) << points << " points, after " << t;
    }
  }
}

// Straight from a run, the plot is the one of the CSV that mfixdb series
// writes for the same place.
TEST(Pictures, PlotOfARunsSeriesIsThePlotOfItsCsv) {
  ScratchDir dir;
  const std::string res = RampBed(dir, 3);
  const auto series = Mfixdb({"series", res, "--var", "EP_g", "--cell", "3,2,1", "--quiet"});
  ASSERT_EQ(series.status, 0) << series.err;
  const std::string csv = dir / "series.csv";
  std::ofstream(csv) << series.out;
  const auto fromCsv = Mfixdb({"plot", dir / "csv.png", "--csv", csv, "--title", "one cell"});
  const auto fromRun =
      Mfixdb({"plot", dir / "run.png", res, "--var", "EP_g", "--cell", "3,2,1", "--title", "one cell"});
  ASSERT_EQ(fromCsv.status, 0) << fromCsv.err;
  ASSERT_EQ(fromRun.status, 0) << fromRun.err;
  EXPECT_EQ(testsupport::ReadFile(dir / "run.png"), testsupport::ReadFile(dir / "csv.png"));
}

// The CSV of stats plots straight: --x and --y pick columns by name (with
// or without their units), and the rows of each variable draw a line of
// their own. The picture is that of the same numbers laid out by hand, a
// column per variable and column asked.
TEST(Pictures, PlotOfStatsCsvDrawsALinePerVariable) {
  ScratchDir dir;
  const std::string res = dir / "S.RES";
  ASSERT_EQ(Mfixdb({"synth", res, "--cells", "6x8", "--times", "4"}).status, 0);
  const auto stats = Mfixdb({"stats", res, "--var", "P_g,EP_g", "-q"});
  ASSERT_EQ(stats.status, 0) << stats.err;
  const std::string csv = dir / "stats.csv";
  std::ofstream(csv) << stats.out;
  // time [s],state,variable,min,max,mean,volume_mean,volume [m^2],nan_cells,unit
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(stats.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "time [s],state,variable,min,max,mean,volume_mean,volume [m^2],nan_cells,unit");
  while (std::getline(lines, line)) rows.push_back(mfixdb::CsvFields(line));
  ASSERT_EQ(rows.size(), 8u);
  struct Case {
    std::vector<std::string> pick;
    std::vector<int> fields;  // of a stats row, a column each per variable
    std::vector<std::string> suffixes;
  };
  const Case cases[] = {
      {{"--x", "time", "--y", "mean"}, {5}, {""}},
      {{"--x", "time [s]", "--y", "mean,max"}, {5, 4}, {" mean", " max"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick[1] + " " + c.pick[3]);
    std::string wide = "time [s]";
    for (const std::string variable : {"P_g", "EP_g"})
      for (const std::string& suffix : c.suffixes)
        wide += "," + variable + suffix + (variable == "P_g" ? " [Pa]" : " [-]");
    wide += "\n";
    for (size_t r = 0; r < rows.size(); r += 2) {
      EXPECT_EQ(rows[r][2], "P_g");
      EXPECT_EQ(rows[r + 1][2], "EP_g");
      wide += rows[r][0];
      for (size_t v = 0; v < 2; ++v)
        for (int field : c.fields) wide += "," + rows[r + v][field];
      wide += "\n";
    }
    std::ofstream(dir / "wide.csv") << wide;
    std::vector<std::string> args = {"plot", dir / "stats.png", "--csv", csv, "--title", "t"};
    args.insert(args.end(), c.pick.begin(), c.pick.end());
    const auto fromStats = Mfixdb(args);
    const auto fromWide = Mfixdb({"plot", dir / "wide.png", "--csv", dir / "wide.csv", "--title", "t"});
    ASSERT_EQ(fromStats.status, 0) << fromStats.err;
    ASSERT_EQ(fromWide.status, 0) << fromWide.err;
    EXPECT_EQ(testsupport::ReadFile(dir / "stats.png"), testsupport::ReadFile(dir / "wide.png"));
  }
}

// A series of many more points than the plot has pixel columns is stroked
// with at most four points a column (cairo's stroke takes minutes for
// 100,000 noisy points), and each column still reaches from the lowest of
// its values to the highest; a value that is not a number still breaks the
// line.
TEST(Pictures, PlotOfManyPointsIsDrawnColumnByColumn) {
  const pictures::DrawingCachesReleaser releaser;  // the layout measures its text
  pictures::LinePlot plot;
  plot.series.push_back({"noisy", {}, ""});
  uint32_t seed = 12345;
  const auto noise = [&seed] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
  constexpr int kPoints = 100000;
  for (int i = 0; i < kPoints; ++i) {
    plot.times.push_back(0.001 * i);
    plot.series[0].values.push_back(i == 50000 ? std::nan("") : std::sin(0.0001 * i) + 3 * noise());
  }
  const pictures::PlotFrame f = pictures::LayOutPlot(plot).panels.at(0).frame;
  const auto lines = pictures::SeriesLines(plot, f, 0);
  ASSERT_EQ(lines.size(), 2u);  // broken at the NaN
  // Per pixel column, from the data: the extent of the values, in pixels.
  std::map<int, std::pair<double, double>> want, got;
  const auto add = [](std::map<int, std::pair<double, double>>& extents, double x, double y) {
    auto [it, fresh] = extents.try_emplace(static_cast<int>(std::floor(x)), y, y);
    if (!fresh) it->second = {std::min(it->second.first, y), std::max(it->second.second, y)};
  };
  for (int i = 0; i < kPoints; ++i)
    if (std::isfinite(plot.series[0].values[i])) add(want, f.X(plot.times[i]), f.Y(plot.series[0].values[i]));
  size_t points = 0;
  for (const auto& line : lines) {
    points += line.size();
    for (const pictures::PlotPoint& p : line) add(got, p.x, p.y);
  }
  EXPECT_EQ(got, want);
  EXPECT_LE(points, 4 * want.size() + 4);  // the NaN's column is split in two
  EXPECT_GT(want.size(), 700u);
  // Points that fall in columns of their own are all kept, in order.
  pictures::LinePlot sparse;
  sparse.series.push_back({"few", {1, 3, 2, 5}, ""});
  sparse.times = {0, 1, 2, 3};
  const auto few = pictures::SeriesLines(sparse, pictures::LayOutPlot(sparse).panels.at(0).frame, 0);
  ASSERT_EQ(few.size(), 1u);
  EXPECT_EQ(few[0].size(), 4u);
}

// What plot reads is bounded whatever its input is: a device that never
// ends, one endless line, more rows or columns than a plot takes. Each is
// refused with one line once past the bound, from a pipe that never ends
// as from a file.
TEST(Pictures, PlotReadsABoundedInput) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string header;  // then `row` for ever, through a named pipe; or
    std::string row;
    std::string file;    // a file as it is
    std::string says;
  };
  const std::string wide = [] {
    std::string h = "time";
    for (int c = 0; c < 300; ++c) h += ",c" + std::to_string(c);
    return h + "\n";
  }();
  std::ofstream(dir / "wide.csv") << wide << "0" << std::string(300, ',') << "\n";
  const std::vector<Case> cases = {
      {"the zero device", "", "", "/dev/zero", "/dev/zero: line 1 is longer than 1 MiB"},
      {"endless blank lines", "", "\n", "", "larger than 256 MiB; a plot reads at most that"},
      {"endless rows", "time,v\n", "0,1\n", "",
       "line 16777218: more than 33554432 values; a plot takes at most that many"},
      {"a header of 301 columns", "", "", dir / "wide.csv",
       "line 1: the header names 301 columns; a plot draws at most 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string input = c.file;
    std::thread writer;
    if (input.empty()) {
      input = dir / "endless.csv";
      ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
      // Written until the reader goes: the write then fails with EPIPE
      // (SIGPIPE ignored meanwhile).
      writer = std::thread([input, c] {
        const int fd = ::open(input.c_str(), O_WRONLY);
        std::string block;
        while (block.size() < (1 << 16)) block += c.row;
        bool open = ::write(fd, c.header.data(), c.header.size()) >= 0;
        while (open) open = ::write(fd, block.data(), block.size()) > 0;
        ::close(fd);
      });
    }
    const auto pipeSignal = std::signal(SIGPIPE, SIG_IGN);
    const auto r = Mfixdb({"plot", dir / "out.png", "--csv", input});
    if (writer.joinable()) writer.join();
    std::signal(SIGPIPE, pipeSignal);
    fs::remove(dir / "endless.csv");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
}

TEST(Pictures, BadInputGetsOneLineAndNoPicture) {
  ScratchDir dir;
  const std::string res = RampBed(dir, 3);
  {
    std::ofstream(dir / "plain") << "a file, not a folder\n";
    std::ofstream(dir / "ragged.csv") << "time,a,b\n0,1,2\n1,2\n";
    std::ofstream(dir / "two.csv") << "time,a,variable\n0,1,x\n1,2,x\n";
    // 250 names, each at its own times: 250 lines of 300,000 points each.
    std::ofstream sparse(dir / "sparse.csv");
    sparse << "time,variable,v\n";
    for (int t = 0; t < 300000; ++t) sparse << t << ",v" << t % 250 << ",1\n";
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::string out = dir / "out.png";
  const std::vector<Case> cases = {
      {{"render", res, out, "--var", "NoSuch"}, 2, "has no variable \"NoSuch\"; closest: "},
      {{"render", res, out, "--var", "EP_g", "--slice", "z=1"}, 2, "2-D run"},
      {{"render", res, out, "--var", "EP_g", "--times", "1:7"}, 2, "the run has time states 0 to 2"},
      {{"render", res, out, "--var", "EP_g", "--time", "3"}, 2, "outside the time states"},
      {{"render", res, out, "--var", "EP_g", "--times", "0:2"}, 2, "need a %d field"},
      {{"render", res, dir / "plain/out.png", "--var", "EP_g"}, 1, "plain"},
      {{"render", res, out, "--var", "EP_g", "--range", "3:1"}, 2, "MIN < MAX"},
      {{"plot", out, "--csv", dir / "missing.csv"}, 1, "missing.csv: cannot read"},
      {{"plot", out, "--csv", dir / "ragged.csv"}, 1, "line 3 has 2 fields"},
      {{"plot", out, "--csv", dir / "ragged.csv", res}, 2, "either --csv FILE or a run"},
      {{"plot", out, res, "--cell", "1,1,1"}, 2, "give --var"},
      {{"plot", out, res, "--var", "EP_g"}, 2, "one of --at, --cell and --box"},
      {{"plot", out, res, "--var", "EP_g", "--cell", "99,1,1"}, 1, "99"},
      {{"plot", out, "--csv", dir / "two.csv", "--y", "nope"}, 2, "has no column \"nope\"; it has time, a"},
      {{"plot", out, "--csv", dir / "two.csv", "--x", "variable"}, 2, "--x variable: a column of names"},
      {{"plot", out, "--csv", dir / "sparse.csv"}, 1, "250 lines over 300000 x values: more than 33554432 values"},
      {{"plot", out, res, "--var", "EP_g", "--cell", "2,2,1", "--y", "EP_g"}, 2, "--x and --y pick columns of --csv"},
  };
  for (const Case& c : cases) {
    const auto r = Mfixdb(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[3] << " " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// A sequence of large pictures is drawn by as many jobs as the memory
// holds pictures, with one line when that is fewer than asked: in an
// address space of 1 GiB, eight jobs of 4000 x 5015 pictures (77 MiB each
// to draw) run out of memory; fewer draw them all.
TEST(Pictures, LargePicturesAreDrawnByTheJobsTheMemoryHolds) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit and ThreadSanitizer do not mix";
#endif
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << "an address-space limit and AddressSanitizer do not mix";
  ScratchDir dir;
  const std::string res = dir / "S.RES";
  ASSERT_EQ(Mfixdb({"synth", res, "--cells", "12x20", "--times", "8", "--quiet"}).status, 0);
  const auto r = Mfixdb({"render", res, dir / "f_%d.png", "--var", "EP_g", "--times", "0:7", "--width", "4000",
                         "--jobs", "8", "--quiet"},
                        [] {
                          const rlimit limit{size_t{1} << 30, size_t{1} << 30};
                          ::setrlimit(RLIMIT_AS, &limit);
                        });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("mfixdb render: drawing ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" at a time, not 8: a 4000 x 5015 picture takes about 153 MiB and "), std::string::npos) << r.err;
  for (int t = 0; t < 8; ++t) EXPECT_TRUE(Png(dir / ("f_" + std::to_string(t) + ".png")).ok()) << t;
}

TEST(Pictures, SliceOutsideTheMeshIsRefused) {
  ScratchDir dir;
  const std::string res = RampCylinder(dir);
  for (const char* slice : {"y=2.5", "x=4.5", "z=-9"}) {
    const auto r = Mfixdb({"render", res, dir / "out.png", "--var", "EP_g", "--slice", slice});
    EXPECT_EQ(r.status, 2) << slice;
    EXPECT_NE(r.err.find("outside the mesh"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
}

}  // namespace
