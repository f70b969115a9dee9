// Where each part of a parsed model came from in the description, to report the producer's
// errors (pointers over the model) at the member that a person wrote.
#pragma once

#include <imagekit/description.h>
#include <imagekit/model.h>

#include <map>
#include <string>
#include <string_view>

namespace imagekit::description {

// Model pointer ("/tokens/3/values/1/vpdOffset") -> description pointer
// ("/tokens/3/skuValues/1/vpdOffset").
using SourceMap = std::map<std::string, std::string>;

// Parses as imagekit::ParseDescription does; with `sources`, also records where each model member
// came from. Only a report needs that map: a caller reads the text again to fill it.
Database ParseDescription(std::string_view text, const std::string &fileName, SourceMap *sources);

// The description pointer of the closest model member that the map knows; the model pointer
// itself when none is known.
std::string DescriptionPointer(const SourceMap &sources, const std::string &modelPointer);

// Sets the diagnostic's line and column from its pointer's place in `text`, when it names one.
void Locate(std::string_view text, DescriptionDiagnostic &diagnostic);

}  // namespace imagekit::description
