// DescriptionError, and the producer's errors reported at the description's members.
#include "description_sources.h"

#include <imagekit/description.h>

namespace imagekit {

DescriptionError::DescriptionError(const std::string &what, std::string file, size_t line, size_t column,
                                   std::string pointer, std::string message)
    : std::runtime_error(what),
      file_(std::move(file)),
      line_(line),
      column_(column),
      pointer_(std::move(pointer)),
      message_(std::move(message)) {}

DescriptionError DescriptionError::Syntax(const std::string &file, size_t line, size_t column, const std::string &message) {
  std::string what = file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
  return DescriptionError(what, file, line, column, "", message);
}

DescriptionError DescriptionError::Meaning(const std::string &file, const std::string &pointer, const std::string &message) {
  std::string what = file + (pointer.empty() ? "" : ":" + pointer) + ": error: " + message;
  return DescriptionError(what, file, 0, 0, pointer, message);
}

namespace description {

std::string DescriptionPointer(const SourceMap &sources, const std::string &modelPointer) {
  std::string pointer = modelPointer;
  while (!pointer.empty()) {
    if (auto it = sources.find(pointer); it != sources.end()) return it->second;
    pointer.erase(pointer.rfind('/'));
  }
  return modelPointer;
}

}  // namespace description

DescriptionError DescribeModelError(const ModelError &error, const Database &database, const std::string &fileName) {
  description::SourceMap sources;
  try {
    description::ParseDescription(WriteDescription(database), fileName, sources);
  } catch (const DescriptionError &) {
    // The database breaks a rule that the description would catch first; keep the model's pointer.
    sources.clear();
  }
  return DescriptionError::Meaning(fileName, description::DescriptionPointer(sources, error.where), error.what());
}

Images CompileDescription(std::string_view text, const std::string &fileName, const ProduceOptions &options) {
  description::SourceMap sources;
  Database database = description::ParseDescription(text, fileName, sources);
  try {
    return Produce(database, options);
  } catch (const ModelError &error) {
    throw DescriptionError::Meaning(fileName, description::DescriptionPointer(sources, error.where), error.what());
  }
}

}  // namespace imagekit
