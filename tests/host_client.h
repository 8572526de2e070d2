#pragma once
// A host's side of a run: open it through the plug-in and ask for
// everything a host asks for.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>

#include "lumDatabase.h"
#include "lumDatabaseMetaData.h"
#include "support.h"

namespace testsupport {

// What a host learns from a run, after asking for everything.
struct Seen {
  int states = 0;
  int variables = 0;
  vtkIdType cells[4] = {0, 0, 0, 0};
};

inline Seen AskEverything(const std::string& restart) {
  std::unique_ptr<lumDatabase> db = OpenThroughPlugin(restart);
  Seen seen;
  if (!db) return seen;  // a run that does not open: the host sees nothing
  const lumDatabaseMetaData* md = db->GetMetaData(0);
  seen.states = db->GetNTimesteps();
  EXPECT_EQ(db->GetTimes().size(), static_cast<size_t>(seen.states));
  seen.variables = static_cast<int>(md->GetVariableOrder().size());
  for (int block = 0; block < 4; ++block) {
    vtkDataSet* mesh = db->GetMesh("Mesh", 0, block);
    seen.cells[block] = mesh->GetNumberOfCells();
    mesh->Delete();
    for (int t : {0, seen.states - 1}) {
      for (const auto& ref : md->GetVariableOrder()) {
        const std::string& name = md->GetVariableName(ref);
        const bool scalar = ref.kind == lumDatabaseMetaData::VarKind::Scalar;
        vtkDataArray* values = scalar ? db->GetVar(name.c_str(), t, block) : db->GetVectorVar(name.c_str(), t, block);
        if (values == nullptr) {
          ADD_FAILURE() << "no array for " << name << ", which the metadata lists";
          continue;
        }
        EXPECT_EQ(values->GetNumberOfTuples(), seen.cells[block]) << name;
        values->Delete();
      }
    }
  }
  return seen;
}

}  // namespace testsupport
