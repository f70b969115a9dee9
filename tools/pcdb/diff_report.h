// How `pcdb diff` shows a DatabaseDiff: an aligned table with one line per change and a summary
// line, or one JSON document.
#pragma once

#include "database_diff.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

namespace pcdb::tool {

struct DiffReportContext {
  std::string sourceA;
  std::string sourceB;
  const DiffOptions *options = nullptr;
};

void PrintDiffText(const DatabaseDiff &diff, const DiffReportContext &context, std::ostream &out);

nlohmann::ordered_json DiffJson(const DatabaseDiff &diff, const DiffReportContext &context);

// The version of the JSON document's layout: raised when a member changes meaning or goes away.
inline constexpr int kDiffJsonVersion = 1;

}  // namespace pcdb::tool
