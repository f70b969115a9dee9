// DescriptionError, and the producer's errors reported at the description's members.
#include "description_sources.h"

#include <imagekit/description.h>

#include <cstdio>

namespace imagekit {

namespace {

// Builds the what() text: one formatted line per diagnostic, then a count. Two diagnostics with
// stopped set end in "FILE: 2 errors (stopped after 2)".
std::string Report(const std::string &file, const std::vector<DescriptionDiagnostic> &diagnostics, bool stopped) {
  std::string text;
  for (const DescriptionDiagnostic &diagnostic : diagnostics) text += DescriptionError::Format(file, diagnostic) + "\n";
  const size_t count = diagnostics.size();
  text += file + ": " + std::to_string(count) + (count == 1 ? " error" : " errors");
  if (stopped) text += " (stopped after " + std::to_string(count) + ")";
  return text;
}

}  // namespace

// A line of 0 means the place is unknown, and the column is then left out too. Empty pointers and
// tokens also drop out, so the fullest form is "FILE:3:7: error: /tokens/0: MESSAGE (token
// SPACE.NAME)".
std::string DescriptionError::Format(const std::string &file, const DescriptionDiagnostic &diagnostic) {
  std::string line = file;
  if (diagnostic.line != 0) line += ":" + std::to_string(diagnostic.line) + ":" + std::to_string(diagnostic.column);
  line += ": error: ";
  if (!diagnostic.pointer.empty()) line += diagnostic.pointer + ": ";
  line += diagnostic.message;
  if (!diagnostic.token.empty()) line += " (token " + diagnostic.token + ")";
  return line;
}

// The base class is initialized first, so Report reads file and diagnostics before the members
// below move them away.
DescriptionError::DescriptionError(std::string file, std::vector<DescriptionDiagnostic> diagnostics, bool stopped)
    : std::runtime_error(Report(file, diagnostics, stopped)),
      file_(std::move(file)),
      diagnostics_(std::move(diagnostics)),
      stopped_(stopped) {}

DescriptionError DescriptionError::Syntax(const std::string &file, size_t line, size_t column,
                                          const std::string &message) {
  return DescriptionError(file, {DescriptionDiagnostic{line, column, "", message, ""}}, false);
}

DescriptionError DescriptionError::Meaning(const std::string &file, const std::string &pointer,
                                           const std::string &message) {
  return DescriptionError(file, {DescriptionDiagnostic{0, 0, pointer, message, ""}}, false);
}

namespace description {

// Looks for the nearest recorded ancestor: "/tokens/3/value/1" is tried first, then
// "/tokens/3/value", "/tokens/3" and "/tokens". An entry for the root "" is not consulted; with no
// match the model's own pointer comes back.
std::string DescriptionPointer(const SourceMap &sources, const std::string &modelPointer) {
  std::string pointer = modelPointer;
  while (!pointer.empty()) {
    if (auto it = sources.find(pointer); it != sources.end()) return it->second;
    // A non-empty pointer must contain a '/': without one, rfind gives npos and erase throws
    // std::out_of_range.
    pointer.erase(pointer.rfind('/'));
  }
  return modelPointer;
}

}  // namespace description

DescriptionError DescribeModelError(const ModelError &error, const Database &database, const std::string &fileName) {
  description::SourceMap sources;
  try {
    // Only the source map is wanted from this round trip through text; the parsed database is
    // dropped.
    description::ParseDescription(WriteDescription(database), fileName, &sources);
  } catch (const DescriptionError &) {
    // The database breaks a rule that the description would catch first; keep the model's pointer.
    sources.clear();
  }
  return DescriptionError::Meaning(fileName, description::DescriptionPointer(sources, error.where), error.what());
}

Images CompileDescription(std::string_view text, const std::string &fileName, const ProduceOptions &options) {
  Database database;
  return CompileDescription(text, fileName, options, database);
}

Images CompileDescription(std::string_view text, const std::string &fileName, const ProduceOptions &options,
                          Database &database) {
  // Assigned before Produce runs, so the caller keeps the parsed database even when producing
  // fails. If parsing throws, the caller's database stays as it was.
  database = description::ParseDescription(text, fileName, nullptr);
  try {
    return Produce(database, options);
  } catch (const ModelError &error) {
    // The text read once already: read again, recording where each member came from.
    description::SourceMap sources;
    description::ParseDescription(text, fileName, &sources);
    DescriptionDiagnostic diagnostic{0, 0, description::DescriptionPointer(sources, error.where), error.what(), ""};
    // "/tokens/N..." of the model is the description's token N.
    size_t index = 0;
    // Text after the number is ignored, so "/tokens/12/value" gives 12. The bounds check keeps an
    // index past the list from being read.
    if (std::sscanf(error.where.c_str(), "/tokens/%zu", &index) == 1 && index < database.tokens.size())
      diagnostic.token = database.tokens[index].space + "." + database.tokens[index].name;
    // Line and column are still 0 here; if they stay 0, Format prints no position.
    description::Locate(text, diagnostic);
    throw DescriptionError(fileName, {diagnostic}, false);
  }
}

}  // namespace imagekit
