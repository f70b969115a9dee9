// The JSON platform description: text <-> Database. docs/description.md documents the format.
#pragma once

#include <imagekit/model.h>
#include <imagekit/producer.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace imagekit {

// One error in a description: where it is and what is wrong.
struct DescriptionDiagnostic {
  size_t line = 0;      // 1-based; 0 when the place in the text is not known
  size_t column = 0;    // 1-based, counted in bytes; 0 when not known
  std::string pointer;  // the JSON pointer of the member at fault; "" for syntax errors and the whole document
  std::string message;  // without the location
  std::string token;    // "Space.Name" of the token the error is about, when there is one
};

// A description that cannot be turned into a database: every error found, in the order of the
// text, up to kDescriptionErrorLimit. what() is the report as a compiler prints it, one line per
// error and then the count:
//   orion.json:87:15: error: /tokens/23/type: unknown type "UINT61" (token gOrion.FanCurve)
//   orion.json: 1 error
class DescriptionError : public std::runtime_error {
 public:
  static DescriptionError Syntax(const std::string &file, size_t line, size_t column, const std::string &message);
  static DescriptionError Meaning(const std::string &file, const std::string &pointer, const std::string &message);
  DescriptionError(std::string file, std::vector<DescriptionDiagnostic> diagnostics, bool stopped);

  const std::string &file() const { return file_; }
  const std::vector<DescriptionDiagnostic> &diagnostics() const { return diagnostics_; }
  bool stopped() const { return stopped_; }  // the limit was reached: there may be more
  // The first error's.
  size_t line() const { return diagnostics_.front().line; }
  size_t column() const { return diagnostics_.front().column; }
  const std::string &pointer() const { return diagnostics_.front().pointer; }
  const std::string &message() const { return diagnostics_.front().message; }

  // One error's line, as what() gives it.
  static std::string Format(const std::string &file, const DescriptionDiagnostic &diagnostic);

 private:
  std::string file_;
  std::vector<DescriptionDiagnostic> diagnostics_;
  bool stopped_ = false;
};

// Reading stops after this many errors.
inline constexpr size_t kDescriptionErrorLimit = 20;

// The description format's version: WriteDescription writes it as the first member, "version";
// ParseDescription reads descriptions without that member or with this number, and refuses others.
inline constexpr uint64_t kDescriptionVersion = 1;

// Parses and checks a description. Every rule of the image format that a description can break
// is reported here, with the pointer of the member that breaks it. The model's tokens keep the
// description's order. Throws DescriptionError.
Database ParseDescription(std::string_view text, const std::string &fileName);

// The 1-based line and column where the value at `pointer` starts in the description `text`;
// {0, 0} when the pointer names nothing there.
std::pair<size_t, size_t> DescriptionPlace(std::string_view text, const std::string &pointer);

// Writes a database as a description that ParseDescription reads back to an equal database:
// stable member order, values written the way people write them.
std::string WriteDescription(const Database &database);

// Parses, checks and produces the images. A ModelError of the producer is reported as a
// DescriptionError at the matching member of the description.
Images CompileDescription(std::string_view text, const std::string &fileName, const ProduceOptions &options = {});
// The same, keeping the parsed model in `database` (what ParseDescription returns), so that a
// caller that needs both reads the text once. `database` is set before the producer runs.
Images CompileDescription(std::string_view text, const std::string &fileName, const ProduceOptions &options,
                          Database &database);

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

// How a VOID* value's bytes read: as ASCII text, as UTF-16 text or as binary data. Every command
// that shows a value asks this one reading.
enum class TextEncoding { None, Ascii, Utf16 };
struct TextReading {
  TextEncoding encoding = TextEncoding::None;
  // The bytes of the text and its terminator; every byte after them is zero (padding).
  size_t length = 0;
  // "..." or L"...": the literal of the first `length` bytes.
  std::string literal;
};
// Text is printable (tab, line feed and carriage return as escapes, at least one printable ASCII
// character), ends in its terminator, and only zero bytes follow. Bytes that read both ways are
// ASCII ("SN-0\0\0\0" is not L"乓〭0"), except one character whose UTF-16 form fills the value
// exactly ({0x41, 0, 0, 0} is L"A").
TextReading ReadText(const std::vector<uint8_t> &bytes);

// The inverse of ParseValueText: hex numbers (decimal below 10), true/false, "ascii" and
// L"utf16" strings where the bytes are exactly such a string, a byte list otherwise.
std::string FormatValueText(const std::vector<uint8_t> &bytes, ValueType type);
// One of the token's values as its description writes it: FormatValueText, except that the
// zero padding of a VPD VOID* value is left out, since the driver reads `maxSize` bytes and
// compile pads the value back to them.
std::string FormatTokenValueText(const Token &token, const std::vector<uint8_t> &bytes);

// "UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "VOID*".
const char *ValueTypeName(ValueType type);
// "data", "string", "vpd", "hii", "hii-string".
const char *StorageName(Storage storage);
// "PEI", "DXE".
const char *PhaseName(Phase phase);

}  // namespace imagekit
