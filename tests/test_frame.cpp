// Where a run lies: the input deck (given, or found beside the restart file
// under the run's name, the project's name or mfix.dat) gives the domain's
// minima and a cylinder's inner radius; without one the first interior
// faces lie at 0.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vtkCellType.h>
#include <vtkFieldData.h>
#include <vtkPoints.h>
#include <vtkStringArray.h>
#include <vtkUnstructuredGrid.h>

#include "deck.h"
#include "lumConstants.h"
#include "mfix_writer.h"
#include "open_reader.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// Accepts either Fortran exponent letter and a repeat count, whose count is dropped: 2*0.5 gives
// 0.5, not 1. An empty optional in the table means the text must be refused, which covers a count
// without a value, infinities, NaN and a number too large for a double such as 1e999.
TEST(InputDeck, FortranReals) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"-0.1", -0.1}, {"1.d-2", 0.01}, {"1.5D0", 1.5}, {"2*0.5", 0.5}, {"1.5E+3", 1500}, {".5", 0.5},
      {"+3", 3},      {"0", 0},        {"abc", {}},    {"1.0.0", {}},  {"2*", {}},       {"*3", {}},
      {"inf", {}},    {"nan", {}},     {"1e999", {}},  {"", {}},       {"x*0.5", {}},
  };
  // Comparing optionals tells a refusal from a parsed zero, and the doubles must match exactly, so
  // 1.d-2 has to give the same bits as 0.01.
  for (const Case& c : cases) EXPECT_EQ(mfix::ParseFortranReal(c.text), c.value) << c.text;
}

// Each row is a small deck and the fields it must fill. Text in comments or quotes sets nothing, a
// repeated keyword takes its last value, a subscripted x_min(1) is not X_MIN, and reading ends at
// the THERMO DATA line.
TEST(InputDeck, ReadsTheKeywordsAsTheSimulatorWritesThem) {
  struct Case {
    const char* text;
    // An empty optional means the deck did not give the value, which is different from 0. XMIN
    // without the underscore goes to oldXMin and leaves xMin empty, as in the row where 2*0.5
    // gives 0.5.
    std::optional<double> xMin, yMin, zMin, oldXMin;
    // Known units come back in upper case; an unknown name such as imperial leaves this empty and
    // is reported as a problem.
    const char* units;
    const char* problem;  // a part of the line, or "" for none
  } cases[] = {
      {"  x_min = -0.1\n  y_min = 0\n", -0.1, 0.0, {}, {}, "", ""},
      {"X_MIN   = 1.d-2  ! x_min = 5 is a comment\n", 0.01, {}, {}, {}, "", ""},
      {"&INPUT_DATA\n XMIN = 2*0.5, Y_Min = 1.5D0 /\n", {}, 1.5, {}, 0.5, "", ""},
      {"#! z_min = 3\n units = 'cgs'\n", {}, {}, {}, {}, "CGS", ""},
      {"description = 'x_min = 3'\n z_min = 4", {}, {}, 4.0, {}, "", ""},
      {"x_min = -0.1 x_max = 0.1 imax = 10 UNITS = \"SI\"", -0.1, {}, {}, {}, "SI", ""},
      {"x_min = 1\nx_min = 2\n", 2.0, {}, {}, {}, "", ""},
      {"spx_dt(1) = 0.01\n x_min(1) = 7\n", {}, {}, {}, {}, "", ""},
      {"x_min = 1\nTHERMO DATA\nx_min = 9\n", 1.0, {}, {}, {}, "", ""},
      {"x_min = abc\n y_min = 2\n", {}, 2.0, {}, {}, "", "X_MIN = abc"},
      {"x_min =\n y_min = 2\n units = 'imperial'\n", {}, 2.0, {}, {}, "", "X_MIN = (nothing), UNITS = imperial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The second argument serves as the name that the problem text starts with.
    const mfix::InputDeck deck = mfix::ParseInputDeck(c.text, "RUN.mfx");
    EXPECT_EQ(deck.xMin, c.xMin);
    EXPECT_EQ(deck.yMin, c.yMin);
    EXPECT_EQ(deck.zMin, c.zMin);
    EXPECT_EQ(deck.oldXMin, c.oldXMin);
    EXPECT_EQ(deck.units, c.units);
    // One bad value does not stop the reading: the last row still yields y_min = 2, and both of
    // its failures are joined in a single message.
    if (*c.problem == '\0')
      EXPECT_EQ(deck.problem, "");
    else
      EXPECT_NE(deck.problem.find(std::string("RUN.mfx: cannot read ") + c.problem), std::string::npos)
          << deck.problem;
  }
}

// The species' names of the deck, beside the mass fractions they name: the
// alias first, else the species' name; blanks in the index, case of the
// keys and the quotes as a deck may have them.
TEST(InputDeck, NamesTheSpeciesOfTheMassFractions) {
  const mfix::InputDeck deck = mfix::ParseInputDeck(
      "SPECIES_g(1) = 'SIH4'  SPECIES_ALIAS_g(1) = 'SiH4'\n species_g(2) = \"SIH2\"\n"
      "species_alias_s(1, 2) = ' H2 '\n SPECIES_s(2,1) = 'C'\n SPECIES_ALIAS_G(10) = 'N2'\n",
      "RUN.mfx");
  EXPECT_EQ(deck.problem, "");
  const std::pair<const char*, const char*> cases[] = {
      {"X_g_1", "SiH4"}, {"X_g_2", "SIH2"}, {"X_g_3", ""}, {"X_g_10", "N2"}, {"X_s_1_2", "H2"}, {"X_s_2_1", "C"},
      {"X_s_1_1", ""},   {"X_g_01", ""},    {"X_s_1", ""}, {"EP_g", ""},    {"X_g_", ""},
  };
  for (const auto& [variable, species] : cases) EXPECT_EQ(mfix::SpeciesName(deck, variable), species) << variable;
}

// Returns the first value of the named run fact, or an empty string when the reader gives no facts
// or has no text array of that name.
std::string TextFact(lumMFIXFileFormat& reader, const char* name) {
  lumDestructorFunction destructor = nullptr;
  void* data = reader.GetAuxiliaryData(nullptr, 0, 0, lum::AUXILIARY_DATA_RUN_FACTS, nullptr, destructor);
  // The pointer goes through vtkObjectBase before the downcast, so it must have been handed over
  // as that base type.
  auto* facts = static_cast<vtkFieldData*>(static_cast<vtkObjectBase*>(data));
  std::string value;
  if (facts != nullptr)
    if (auto* text = vtkStringArray::SafeDownCast(facts->GetAbstractArray(name))) value = text->GetValue(0);
  // The text is already copied into value, so the field data can be released here.
  if (data != nullptr && destructor != nullptr) destructor(data);
  return value;
}

// A run with its deck, read through the plug-in's reader: the lattice
// point of the first interior corner (1, 1, 1) and of the first boundary
// corner (0, 0, 0) against the frame written out by hand.
TEST(Frame, ThePluginPlacesTheRunWhereItsDeckSays) {
  struct Case {
    const char* name;
    const char* coordinates;
    int32_t nz;
    const char* deckFile;  // beside the restart file; nullptr for none, "/" a folder of that name
    const char* deck;
    double innerRadiusInRestart;
    const char* version;
    double minX, minY, minZ, inner;  // what the frame must be
    const char* line;                // a part of the line on standard error, "" for none
    const char* frame;               // a part of the Frame fact
  } cases[] = {
      {"Cartesian 3-D", "CARTESIAN", 4, "RUN.mfx", "x_min = -0.1\ny_min = 0.05\nz_min = 1.d-2\n", 0, "RES = 01.8",
       -0.1, 0.05, 0.01, 0, "", "RUN.mfx: X_MIN = -0.1, Y_MIN = 0.05, Z_MIN = 0.01"},
      {"planar, mfix.dat", "CARTESIAN", 1, "mfix.dat", "X_MIN = 2*0.5\n", 0, "RES = 01.8", 0.5, 0, 0, 0, "",
       "mfix.dat: X_MIN = 0.5"},
      {"no deck", "CARTESIAN", 4, nullptr, "", 0, "RES = 01.8", 0, 0, 0, 0, "",
       "no input deck: first interior faces at 0"},
      {"a folder for a deck", "CARTESIAN", 4, "RUN.mfx/", "", 0, "RES = 01.8", 0, 0, 0, 0,
       "RUN.mfx: cannot read the input deck: not a regular file", "input deck unreadable"},
      {"a bad value", "CARTESIAN", 4, "RUN.mfx", "x_min = junk\ny_min = 2\n", 0, "RES = 01.8", 0, 2, 0, 0,
       "RUN.mfx: cannot read X_MIN = junk (left out)", "Y_MIN = 2"},
      {"cylinder sector", "CYLINDRICAL", 5, "RUN.mfx", "y_min = 1\nz_min = 0.5\n", 0, "RES = 01.8", 0, 1, 0.5, 0,
       "", "Z_MIN (first angle) = 0.5"},
      {"annulus from the deck", "CYLINDRICAL", 5, "RUN.mfx", "XMIN = 0.25\n", 0, "RES = 01.8", 0, 0, 0, 0.25, "",
       "XMIN (inner radius) = 0.25"},
      {"annulus from the restart file", "CYLINDRICAL", 5, nullptr, "", 0.3, "RES = 01.8", 0, 0, 0, 0.3, "",
       "inner radius 0.3 from the restart file"},
      // Minima that lose the cells' widths to rounding, or place them past
      // the largest number, are the deck's damage: taken as 0.
      {"x_min far past the widths", "CARTESIAN", 4, "RUN.mfx", "x_min = 1e16\ny_min = 2\n", 0, "RES = 01.8", 0, 2,
       0, 0, "RUN.mfx: X_MIN = 1e+16 loses the cell widths to rounding", "RUN.mfx: Y_MIN = 2"},
      {"z_min at the largest number", "CARTESIAN", 4, "RUN.mfx", "z_min = 1e308\n", 0, "RES = 01.8", 0, 0, 0, 0,
       "RUN.mfx: Z_MIN = 1e+308 loses", "gives no minima"},
      {"an inner radius of 1e200", "CYLINDRICAL", 5, "RUN.mfx", "x_min = 1e200\n", 0, "RES = 01.8", 0, 0, 0, 0,
       "RUN.mfx: X_MIN (inner radius) = 1e+200 leaves the cells no finite volume", "gives no minima"},
      {"a first angle of 1e17", "CYLINDRICAL", 5, "RUN.mfx", "z_min = 1e17\n", 0, "RES = 01.8", 0, 0, 0, 0,
       "Z_MIN (first angle) = 1e+17 loses", "gives no minima"},
      {"a large minimum that keeps the widths", "CARTESIAN", 4, "RUN.mfx", "x_min = 1e6\n", 0, "RES = 01.8", 1e6,
       0, 0, 0, "", "X_MIN = 1000000"},
      // A layout of four reals carries no XMIN: what stands there is not read.
      {"no inner radius in 1.02", "CYLINDRICAL", 5, nullptr, "", 0.3, "RES = 01.02", 0, 0, 0, 0, "",
       "no input deck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    mfix::samples::RunParams run;
    auto& r = run.restart;
    r.versionText = c.version;
    r.cellsX = 4;
    r.cellsY = 3;
    r.cellsZ = c.nz;
    r.coordinateText = c.coordinates;
    r.widthsX = {0.5, 0.125, 0.25, 0.5};
    r.widthsY = {0.2, 0.3, 0.4};
    r.widthsZ = {0.1, 0.2, 0.3, 0.4, 0.5};
    r.widthsZ.resize(static_cast<size_t>(c.nz));
    r.innerRadius = c.innerRadiusInRestart;
    run.files = {1};
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
    if (c.deckFile != nullptr) {
      const std::string name = c.deckFile;
      if (name.back() == '/')
        fs::create_directory(dir / name.substr(0, name.size() - 1));
      else
        std::ofstream(dir / name) << c.deck;
    }
    auto opened = testsupport::OpenReader(restart);
    ASSERT_TRUE(opened.reader->Opened()) << opened.err;
    if (*c.line == '\0')
      EXPECT_EQ(opened.err, "");
    else
      EXPECT_NE(opened.err.find(c.line), std::string::npos) << opened.err;
    EXPECT_NE(TextFact(*opened.reader, "Frame").find(c.frame), std::string::npos) << TextFact(*opened.reader, "Frame");

    vtkPoints* points = opened.reader->StoredGrid(0)->GetPoints();
    ASSERT_NE(points, nullptr);
    const vtkIdType row = 5, plane = 5 * 4;
    double first[3], corner[3];
    points->GetPoint(c.nz == 1 ? 1 + row : 1 + row + plane, first);
    points->GetPoint(0, corner);
    const bool cylinder = std::string(c.coordinates) == "CYLINDRICAL";
    const double wantFirst[3] = {cylinder ? c.inner * std::cos(c.minZ) : c.minX, c.minY,
                                 cylinder ? c.inner * std::sin(c.minZ) : (c.nz == 1 ? 0 : c.minZ)};
    const double angle0 = c.minZ - 0.1, radius0 = std::max(c.inner - 0.5, 0.0);
    const double wantCorner[3] = {cylinder ? radius0 * std::cos(angle0) : c.minX - 0.5, c.minY - 0.2,
                                  cylinder ? radius0 * std::sin(angle0) : (c.nz == 1 ? 0 : c.minZ - 0.1)};
    for (int d = 0; d < 3; ++d) {
      EXPECT_NEAR(first[d], wantFirst[d], 1e-12) << "axis " << d;
      EXPECT_NEAR(corner[d], wantCorner[d], 1e-12) << "axis " << d;
    }
    // An annulus has nothing on the axis: no wedges, and its first column
    // (from 0.25 - 0.5 clipped at the axis: no volume) stays out.
    if (cylinder) {
      vtkUnstructuredGrid* fluid = opened.reader->StoredGrid(0);
      bool wedges = false;
      for (vtkIdType cell = 0; cell < fluid->GetNumberOfCells(); ++cell) wedges |= fluid->GetCellType(cell) == VTK_WEDGE;
      EXPECT_EQ(wedges, c.inner == 0);
    }
  }
}

// The deck under the names users give it: NAME.mfx first, else the one
// *.mfx whose RUN_NAME is the one the restart file records (as the
// simulator's GUI names decks after the project), else mfix.dat; a deck
// given by path before all of them. Several that match, or decks of which
// none matches, are one line naming them, and the frame stays at 0.
TEST(Frame, TheDeckIsFoundUnderTheNamesUsersGiveIt) {
  struct Case {
    const char* name;
    const char* runName;  // recorded in the restart file; "" leaves junk there
    std::vector<std::pair<const char*, const char*>> decks;  // file and text
    const char* given;    // a deck given by path (in the folder), "" for none
    double minX;          // what the frame must be
    const char* frame;    // a part of the Frame fact
    const char* line;     // a part of the line on standard error, "" for none
  } cases[] = {
      {"a project deck", "FB2D", {{"fluid_bed_tfm_2d.mfx", "RUN_NAME = 'FB2D'\nx_min = -0.1\n"}}, "", -0.1,
       "fluid_bed_tfm_2d.mfx: X_MIN = -0.1", ""},
      {"RUN_NAME case aside, blanks around it", "FB2D", {{"p.mfx", "run_name = \" fb2d \"\nx_min = -0.1\n"}}, "",
       -0.1, "p.mfx: X_MIN = -0.1", ""},
      {"one of two decks names the run", "FB2D",
       {{"a.mfx", "RUN_NAME = 'OTHER'\nx_min = 5\n"}, {"b.mfx", "RUN_NAME = 'FB2D'\nx_min = -0.1\n"}}, "", -0.1,
       "b.mfx: X_MIN = -0.1", ""},
      {"two decks name the run", "FB2D",
       {{"a.mfx", "RUN_NAME = 'FB2D'\nx_min = 5\n"}, {"b.mfx", "RUN_NAME = 'FB2D'\nx_min = -0.1\n"}}, "", 0,
       "no input deck", "2 input decks name RUN_NAME FB2D (a.mfx, b.mfx); give the one to use"},
      {"the only deck names another run", "FB2D", {{"a.mfx", "RUN_NAME = 'OTHER'\nx_min = 5\n"}}, "", 0,
       "no input deck", "no input deck for the run FB2D: no FB2D.mfx or mfix.dat, and the deck a.mfx names it"},
      {"a restart file without RUN_NAME", "", {{"a.mfx", "RUN_NAME = 'FB2D'\nx_min = 5\n"}}, "", 0,
       "no input deck", "(its restart file names no RUN_NAME)"},
      {"NAME.mfx before the project's", "FB2D",
       {{"FB2D.mfx", "x_min = 1\n"}, {"p.mfx", "RUN_NAME = 'FB2D'\nx_min = 2\n"}}, "", 1, "FB2D.mfx: X_MIN = 1", ""},
      {"mfix.dat when no *.mfx names the run", "FB2D",
       {{"a.mfx", "RUN_NAME = 'OTHER'\nx_min = 5\n"}, {"mfix.dat", "x_min = 3\n"}}, "", 3, "mfix.dat: X_MIN = 3", ""},
      {"the project's before mfix.dat", "FB2D",
       {{"p.mfx", "RUN_NAME = 'FB2D'\nx_min = 2\n"}, {"mfix.dat", "x_min = 3\n"}}, "", 2, "p.mfx: X_MIN = 2", ""},
      {"a deck given before all", "FB2D", {{"FB2D.mfx", "x_min = 1\n"}, {"deck.txt", "x_min = 4\n"}}, "deck.txt", 4,
       "deck.txt: X_MIN = 4", ""},
      {"a deck given that is not there", "FB2D", {{"FB2D.mfx", "x_min = 1\n"}}, "none.mfx", 0,
       "input deck unreadable", "none.mfx: cannot read the input deck: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    mfix::samples::RunParams run;
    run.restart.runName = c.runName;
    run.files = {1};
    const std::string restart = mfix::samples::WriteRun(dir / "FB2D", run);
    for (const auto& [file, text] : c.decks) std::ofstream(dir / file) << text;
    const std::string given = *c.given != '\0' ? dir / c.given : std::string();
    testing::internal::CaptureStderr();
    auto reader = std::make_unique<lumMFIXFileFormat>(restart.c_str(), given.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reader->Opened()) << err;
    if (*c.line == '\0')
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_NE(TextFact(*reader, "Frame").find(c.frame), std::string::npos) << TextFact(*reader, "Frame");
    double first[3];
    reader->StoredGrid(0)->GetPoints()->GetPoint(1 + 5, first);  // point (1, 1): rows of 5 points
    EXPECT_NEAR(first[0], c.minX, 1e-12);
  }
}

}  // namespace
