#include "paraview_script.h"

#include <filesystem>

namespace mfixdb {

namespace {

// `text` as a Python string literal.
std::string PythonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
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
  const std::filesystem::path written = std::filesystem::absolute(names.outdir).lexically_normal();
  std::string s;
  s += "# -*- coding: utf-8 -*-\n";
  s += "# Opens this export in ParaView:  paraview --script=" + std::string(kParaViewScript) + "\n";
  s += "# (or pvpython " + std::string(kParaViewScript) + "). Written by mfixdb export.\n";
  s += "import os\n\nfrom paraview.simple import *\n\n";
  s += "COLLECTION = " + PythonString(names.stem + ".pvd") + "\n";
  s += "WRITTEN_IN = " + PythonString(written.string()) + "\n";
  s += "VARIABLE = " + PythonString(o.firstVariable) + "\n";
  s += std::string("VECTOR = ") + (o.vector ? "True" : "False") + "\n";
  s += std::string("ASSOCIATION = ") + (o.pointData ? "\"POINTS\"" : "\"CELLS\"") + "\n";
  s += std::string("STRUCTURED = ") + (o.structured ? "True" : "False") + "\n";
  s += std::string("WALLS_WRITTEN = ") + (o.wallsWritten ? "True" : "False") + "\n";
  s += std::string("PLANAR = ") + (o.planar ? "True" : "False") + "\n";
  s += R"(

def collection():
    """The .pvd beside this script, else in the folder it was written in."""
    folders = []
    try:
        folders.append(os.path.dirname(os.path.abspath(__file__)))
    except NameError:  # paraview --script runs it without __file__
        pass
    folders += [os.getcwd(), WRITTEN_IN]
    for folder in folders:
        path = os.path.join(folder, COLLECTION)
        if os.path.isfile(path):
            return path
    raise RuntimeError(COLLECTION + " is neither beside this script nor in " + WRITTEN_IN)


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

# The run's time steps on the time line (the slider of the time toolbar).
scene = GetAnimationScene()
scene.UpdateAnimationUsingDataTimeSteps()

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
  WriteTextFile(staging, names.outdir / kParaViewScript, ParaViewScriptText(names, options));
}

}  // namespace mfixdb
