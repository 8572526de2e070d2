// mfixdb render and plot: pictures read back with cairo and judged by their
// pixels (the colour at the centre of a cell, a line where its values put
// it), and the one-line errors of both commands.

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
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "canvas.h"
#include "child_process.h"
#include "colormap.h"
#include "line_plot.h"
#include "mfix_writer.h"
#include "mfixdb_runner.h"
#include "slice_picture.h"
#include "support.h"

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

// Within one step of 8-bit rounding in each channel.
::testing::AssertionResult Near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance = 1) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > tolerance)
      return ::testing::AssertionFailure() << "pixel (" << got[0] << ", " << got[1] << ", " << got[2]
                                           << "), expected (" << want[0] << ", " << want[1] << ", " << want[2] << ")";
  return ::testing::AssertionSuccess();
}

// The map's colour for a value in [lo, hi]: 256 equal bins, the top one
// closed.
std::array<int, 3> MapColor(const char* map, double value, double lo, double hi) {
  const int entry = std::min(255, static_cast<int>(std::floor((value - lo) / (hi - lo) * 256)));
  return Bytes(pictures::FindColorMap(map)->Entry(entry));
}

const std::array<int, 3> kGrey = Bytes(pictures::kWallColor), kNan = Bytes(pictures::kNanColor);

// A 2-D bed of 6 x 5 cells, 1 x 0.5 each (boundary columns walls, the
// bottom row inlet, the top row outlet), EP_g = i + 6 j + 100 * time
// record, cell (2, 2) NaN.
constexpr int kNx = 6, kNy = 5;
std::string RampBed(const ScratchDir& dir, int times = 1) {
  mfixtest::RunParams run;
  run.restart.cellsX = kNx;
  run.restart.cellsY = kNy;
  run.restart.cellsZ = 1;
  run.files = {1};
  run.times.clear();
  for (int t = 0; t < times; ++t) run.times.push_back(0.25f * t);
  run.value = [](int, int, int record, int cell) {
    return cell == 2 + kNx * 2 ? std::nanf("") : static_cast<float>(cell + 100 * record);
  };
  return mfixtest::WriteRun(dir / "BED", run);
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

TEST(Pictures, TwoDimensionalBedHasEachCellInItsColour) {
  ScratchDir dir;
  const std::string res = RampBed(dir);
  const std::string out = dir / "bed.png";
  for (const char* map : {"viridis", "cividis"}) {
    const auto r = Mfixdb({"render", res, out, "--var", "EP_g", "--width", "600", "--colormap", map});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "\n");
    const Png png(out);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width(), 600);
    // The lattice spans 6 x 2.5; the colour range is that of the values
    // shown: non-wall cells i = 1..4, j = 0..4, less the NaN cell.
    const pictures::SliceFrame f = FrameOf(0, 6, 0, 2.5, 600);
    EXPECT_GE(f.scale, 40) << "each cell spans several pixels";
    const double lo = 1, hi = 4 + 6 * 4;
    for (int j = 0; j < kNy; ++j)
      for (int i = 0; i < kNx; ++i) {
        const auto pixel = png.At(f.X(i + 0.5), f.Y(0.5 * j + 0.25));
        const bool wall = i == 0 || i == kNx - 1;
        const auto want = wall ? kGrey : (i == 2 && j == 2) ? kNan : MapColor(map, i + 6 * j, lo, hi);
        EXPECT_TRUE(Near(pixel, want)) << map << " cell (" << i << ", " << j << ")";
      }
  }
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
        scene.walls.push_back(i == 0 ? 1 : 0);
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
      const pictures::Rgb color = pictures::CellColor(style, scene.walls[p] != 0, values[p]);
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
  mfixtest::RunParams run;
  run.restart.cellsX = 5;
  run.restart.cellsY = 4;
  run.restart.cellsZ = 6;  // z widths 0.25: layers k at [0.25 (k - 1), 0.25 k]
  run.restart.flags.assign(5 * 4 * 6, 1);
  run.files = {1};
  run.times = {0.0f};
  run.value = [](int, int, int, int cell) { return static_cast<float>(cell); };
  const std::string res = mfixtest::WriteRun(dir / "BOX", run);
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

// A cylinder: radial cells 1 wide (the first column on the axis, the last a
// wall), 4 axial cells, 6 angular layers of 60 degrees between two cyclic
// ones; EP_g = 10 k + i.
std::string RampCylinder(const ScratchDir& dir) {
  mfixtest::RunParams run;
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
  return mfixtest::WriteRun(dir / "CYL", run);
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
}

TEST(Pictures, TimeSequenceSharesOneColourRange) {
  ScratchDir dir;
  const std::string res = RampBed(dir, 4);
  const std::string pattern = dir / "frames/bed_%03d.png";
  const auto r = Mfixdb({"render", res, pattern, "--var", "EP_g", "--times", "1:3", "--jobs", "3", "--width", "600"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir / "frames/bed_001.png\n" + dir / "frames/bed_002.png\n" + dir / "frames/bed_003.png\n");
  EXPECT_FALSE(fs::exists(dir / "frames/bed_000.png"));
  // Values of records 1..3 shown: 101 .. 328.
  const pictures::SliceFrame f = FrameOf(0, 6, 0, 2.5, 600);
  for (int record = 1; record <= 3; ++record) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/bed_%03d.png", record);
    const Png png(dir / name);
    ASSERT_TRUE(png.ok()) << name;
    EXPECT_TRUE(Near(png.At(f.X(3.5), f.Y(1.25)), MapColor("viridis", 3 + 6 * 2 + 100 * record, 101, 328))) << name;
  }
  // "all" is every state, as ":" is (which mpirun takes as its own).
  const auto all = Mfixdb({"render", res, dir / "all/bed_%d.png", "--var", "EP_g", "--times", "all", "--quiet"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, dir / "all/bed_0.png\n" + dir / "all/bed_1.png\n" + dir / "all/bed_2.png\n" + dir / "all/bed_3.png\n");
}

TEST(Pictures, PlotDrawsAStraightLineWhereItsValuesAre) {
  ScratchDir dir;
  const std::string csv = dir / "series.csv";
  pictures::LinePlot expected;
  {
    std::ofstream f(csv);
    f << "time,falling\n";
    for (int t = 0; t <= 10; ++t) {
      f << 0.5 * t << "," << 20 - 2 * t << "\n";
      expected.times.push_back(0.5 * t);
    }
  }
  expected.series.push_back({"falling", {}});
  for (double t : expected.times) expected.series[0].values.push_back(20 - 4 * t);
  expected.width = 800;
  expected.height = 500;
  const std::string out = dir / "plot.png";
  const auto r = Mfixdb({"plot", out, "--csv", csv, "--width", "800", "--height", "500", "--title", "a line"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Png png(out);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png.width(), 800);
  EXPECT_EQ(png.height(), 500);
  const pictures::PlotFrame f = pictures::LayOutPlot(expected);
  EXPECT_DOUBLE_EQ(f.y0, 0);
  EXPECT_DOUBLE_EQ(f.y1, 20);
  const auto line = Bytes(pictures::LineColor(0));
  for (double t = 0.3; t < 5; t += 0.35) {
    const double x = f.X(t), y = f.Y(20 - 4 * t);
    // The line is antialiased: one of the pixels around its centre is fully
    // covered.
    bool on = false;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) on = on || Near(png.At(x + dx, y + dy), line, 30);
    EXPECT_TRUE(on) << "on the line at t = " << t;
    EXPECT_FALSE(Near(png.At(x, y - 12), line, 80)) << "above the line at t = " << t;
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

// A series of many more points than the plot has pixel columns is stroked
// with at most four points a column (cairo's stroke takes minutes for
// 100,000 noisy points), and each column still reaches from the lowest of
// its values to the highest; a value that is not a number still breaks the
// line.
TEST(Pictures, PlotOfManyPointsIsDrawnColumnByColumn) {
  pictures::LinePlot plot;
  plot.series.push_back({"noisy", {}});
  uint32_t seed = 12345;
  const auto noise = [&seed] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
  constexpr int kPoints = 100000;
  for (int i = 0; i < kPoints; ++i) {
    plot.times.push_back(0.001 * i);
    plot.series[0].values.push_back(i == 50000 ? std::nan("") : std::sin(0.0001 * i) + 3 * noise());
  }
  const pictures::PlotFrame f = pictures::LayOutPlot(plot);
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
  sparse.series.push_back({"few", {1, 3, 2, 5}});
  sparse.times = {0, 1, 2, 3};
  const auto few = pictures::SeriesLines(sparse, pictures::LayOutPlot(sparse), 0);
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
      {{"render", res, out, "--var", "EP_g", "--times", "1:7"}, 2, "outside the time states 0 to 2"},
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
