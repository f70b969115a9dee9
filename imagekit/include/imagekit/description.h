// The JSON platform description: text <-> Database. docs/description.md documents the format.
#pragma once

#include <imagekit/model.h>
#include <imagekit/producer.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace imagekit {

// A description that cannot be turned into a database. A syntax error carries the line and column
// (1-based, columns counted in bytes); an error of meaning carries the JSON pointer of the member
// at fault ("" for the whole document). what() is the message as a compiler prints it:
//   "platform.json:12:7: error: ..." or "platform.json:/tokens/12/value: error: ...".
class DescriptionError : public std::runtime_error {
 public:
  static DescriptionError Syntax(const std::string &file, size_t line, size_t column, const std::string &message);
  static DescriptionError Meaning(const std::string &file, const std::string &pointer, const std::string &message);

  const std::string &file() const { return file_; }
  size_t line() const { return line_; }      // 0 for errors of meaning
  size_t column() const { return column_; }  // 0 for errors of meaning
  const std::string &pointer() const { return pointer_; }
  const std::string &message() const { return message_; }  // without the location

 private:
  DescriptionError(const std::string &what, std::string file, size_t line, size_t column, std::string pointer,
                   std::string message);
  std::string file_;
  size_t line_ = 0;
  size_t column_ = 0;
  std::string pointer_;
  std::string message_;
};

// Parses and checks a description. Every rule of the image format that a description can break
// is reported here, with the pointer of the member that breaks it. The model's tokens keep the
// description's order. Throws DescriptionError.
Database ParseDescription(std::string_view text, const std::string &fileName);

// Writes a database as a description that ParseDescription reads back to an equal database:
// stable member order, values written the way people write them.
std::string WriteDescription(const Database &database);

// Parses, checks and produces the images. A ModelError of the producer is reported as a
// DescriptionError at the matching member of the description.
Images CompileDescription(std::string_view text, const std::string &fileName, const ProduceOptions &options = {});

// Turns a producer's ModelError (a pointer over the model, "/tokens/N/...") into the
// DescriptionError at the matching member of the description that WriteDescription would write
// for `database` (and that ParseDescription read it from).
DescriptionError DescribeModelError(const ModelError &error, const Database &database, const std::string &fileName);

// A value as people write it, for the token's type:
//   UINT8..UINT64: 42, 0x2A;  BOOLEAN: true, false (or a byte value);
//   VOID*: "ascii", L"utf16" (each with its NUL terminator), {0x01, 0x02}.
// Returns the value's little-endian bytes (for VOID*: the value's own bytes, whatever maxSize).
// Throws std::invalid_argument with a message (no location) when the text is malformed or does
// not fit the type.
std::vector<uint8_t> ParseValueText(std::string_view text, ValueType type);

// The inverse of ParseValueText: hex numbers (decimal below 10), true/false, "ascii" and
// L"utf16" strings where the bytes are exactly such a string, a byte list otherwise.
std::string FormatValueText(const std::vector<uint8_t> &bytes, ValueType type);

// "UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "VOID*".
const char *ValueTypeName(ValueType type);
// "data", "string", "vpd", "hii", "hii-string".
const char *StorageName(Storage storage);
// "PEI", "DXE".
const char *PhaseName(Phase phase);

}  // namespace imagekit
