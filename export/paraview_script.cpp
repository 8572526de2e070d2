/*
 * Builds a Python script for ParaView in memory and puts it in the output folder only when it
 * differs from the one already there. The text is a header of constants made from the options,
 * followed by a fixed body that branches on them when ParaView runs it. Strings are quoted on
 * their way into the header. The same names and options give the same text, and the comparison
 * with the existing script relies on that.
 */
#include "paraview_script.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace mfixdb {

namespace {

// `text` as a Python string literal.
std::string PythonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // The backslash goes out first and the character itself follows at the end of the loop, so a"b
    // becomes "a\"b".
    if (c == '\\' || c == '"') out += '\\';
    // A raw line break would end a Python literal of this kind, so it is written as a backslash
    // and an n, and the break itself is skipped.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string ParaViewScriptText(const ExportNames& names, const ParaViewScriptOptions& o) {
  std::string s;
  s += "# -*- coding: utf-8 -*-\n";
  s += "# Opens this export in ParaView:  paraview --script=" + std::string(kParaViewScript) + "\n";
  s += "# (or pvpython " + std::string(kParaViewScript) + "). Written by mfixdb export.\n";
  s += "import os\n\nfrom paraview.simple import *\n\n";
  // Only the file name is stored. The script finds the folder when it runs, so an export can be
  // moved as a whole.
  s += "COLLECTION = " + PythonString(names.stem + ".pvd") + "\n";
  // An empty name becomes "", which Python takes as false, so the body's colouring branch is not
  // entered.
  s += "VARIABLE = " + PythonString(o.firstVariable) + "\n";
  // The std::string is needed because both operands would otherwise be character pointers, which
  // cannot be added.
  s += std::string("VECTOR = ") + (o.vector ? "True" : "False") + "\n";
  s += std::string("ASSOCIATION = ") + (o.pointData ? "\"POINTS\"" : "\"CELLS\"") + "\n";
  s += std::string("STRUCTURED = ") + (o.structured ? "True" : "False") + "\n";
  s += std::string("WALLS_WRITTEN = ") + (o.wallsWritten ? "True" : "False") + "\n";
  s += std::string("PLANAR = ") + (o.planar ? "True" : "False") + "\n";
  // In a raw literal the backslashes reach Python as written, so the "\0" in split is still an
  // escape there. The Python code must not contain a closing parenthesis directly followed by a
  // double quote, which would end the literal. The body reads all the constants set above, so
  // renaming one means changing both places. Its FLAG range of -1 to 99 keeps the lattice cells
  // that belong to no block, whose flag is -1.
  s += R"(

def this_script():
    """This file: pvpython gives __file__; paraview --script=FILE gives
    neither it nor argv, its command line has it."""
    try:
        return __file__
    except NameError:
        pass
    try:
        with open("/proc/self/cmdline", "rb") as f:
            words = f.read().decode("utf-8", "replace").split("\0")
    except OSError:
        return None
    for n, word in enumerate(words):
        if word.startswith("--script="):
            return word[len("--script="):]
        if word == "--script" and n + 1 < len(words):
            return words[n + 1]
    return None


def collection():
    """The .pvd beside this script, else in the current folder."""
    script = this_script()
    folders = [os.path.dirname(os.path.abspath(script))] if script else []
    for folder in folders + [os.getcwd()]:
        path = os.path.join(folder, COLLECTION)
        if os.path.isfile(path):
            return path
    raise RuntimeError(COLLECTION + " is not beside this script (" + str(script) + ") nor in the current folder")


run = PVDReader(registrationName=COLLECTION, FileName=collection())
shown = run
if WALLS_WRITTEN:
    # Walls (FLAG 100 and up) would hide the rest of a 3-D run.
    try:
        if STRUCTURED:
            shown = Threshold(registrationName="without Walls", Input=run)
            shown.Scalars = ["CELLS", "FLAG"]
            shown.LowerThreshold, shown.UpperThreshold = -1, 99
        else:
            shown = ExtractBlock(registrationName="without Walls", Input=run)
            shown.Selectors = ["/Root/Fluid", "/Root/Inlet", "/Root/Outlet"]
    except AttributeError:  # an older ParaView: the whole run
        shown = run

view = GetActiveViewOrCreate("RenderView")
display = Show(shown, view)
display.SetRepresentationType("Surface")
if VARIABLE:
    if VECTOR:
        ColorBy(display, (ASSOCIATION, VARIABLE, "Magnitude"))
    else:
        ColorBy(display, (ASSOCIATION, VARIABLE))
    display.RescaleTransferFunctionToDataRange(True, False)
    display.SetScalarBarVisibility(view, True)

# The run's time steps on the time line (the slider of the time toolbar),
# which the time keeper takes from the reader. (UpdateAnimationUsing-
# DataTimeSteps would do as much but never returns in ParaView 5.11's
# window under --script.)
scene = GetAnimationScene()
scene.PlayMode = "Snap To TimeSteps"

if PLANAR:
    view.InteractionMode = "2D"
    view.CameraPosition = [0, 0, 1]
    view.CameraFocalPoint = [0, 0, 0]
    view.CameraViewUp = [0, 1, 0]
view.ResetCamera()
SetActiveSource(shown)
Render()
)";
  return s;
}

void WriteParaViewScript(const StagingFolder& staging, const ExportNames& names, const ParaViewScriptOptions& options) {
  const std::filesystem::path path = names.outdir / kParaViewScript;
  const std::string text = ParaViewScriptText(names, options);
  // An update leaves the script alone when it says the same.
  {
    // Opened as binary so that the comparison is byte for byte. The enclosing braces close the
    // file before the same path is written below.
    std::ifstream there(path, std::ios::binary);
    std::string was;
    if (there) was.assign(std::istreambuf_iterator<char>(there), std::istreambuf_iterator<char>());
    // A script that is absent or cannot be opened falls through to the writing, as does an empty
    // one, since the new text is never empty.
    if (there && was == text) return;
  }
  WriteTextFile(staging, path, text);
}

}  // namespace mfixdb
