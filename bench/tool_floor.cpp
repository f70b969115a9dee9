// pcdb_tool_floor: the description the tool is timed on, and what any reader of it must pay.
//
//   pcdb_tool_floor describe N OUT.json   the bench model of N tokens, written as a description
//   pcdb_tool_floor parse FILE            reads FILE and parses it with rapidjson's SAX reader,
//                                         decoding every string and number and keeping nothing
//   pcdb_tool_floor parse-write FILE OUT  the same, writing every event back out as indented JSON
//   pcdb_tool_floor phases FILE           the milliseconds of each step of compile and decompile
//                                         (read, ParseDescription, Produce, CheckImages,
//                                         ReadImages, WriteDescription) on the description FILE
//
// The parse floors are what pcdb compile and pcdb decompile are compared with (bench/tool_report).
// Each prints the number of JSON values it saw, so the work cannot be left out.
#include "bench_databases.h"

#include <imagekit/check.h>
#include <imagekit/description.h>
#include <imagekit/reader.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Counts values and adds up their bytes, so the parse's results are used.
struct CountingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingHandler> {
  size_t values = 0;
  size_t sum = 0;
  bool Default() {
    ++values;
    return true;
  }
  bool Uint64(uint64_t value) {
    sum += static_cast<size_t>(value);
    return Default();
  }
  bool String(const char *, rapidjson::SizeType length, bool) {
    sum += length;
    return Default();
  }
  bool Key(const char *, rapidjson::SizeType length, bool) {
    sum += length;
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return true; }
  bool EndArray(rapidjson::SizeType) { return true; }
};

// Hands every event on to the writer, and counts values as CountingHandler does.
struct CopyingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CopyingHandler> {
  explicit CopyingHandler(rapidjson::PrettyWriter<rapidjson::StringBuffer> &writer) : writer(writer) {}
  rapidjson::PrettyWriter<rapidjson::StringBuffer> &writer;
  size_t values = 0;
  bool Null() { return ++values, writer.Null(); }
  bool Bool(bool value) { return ++values, writer.Bool(value); }
  bool Int(int value) { return ++values, writer.Int(value); }
  bool Uint(unsigned value) { return ++values, writer.Uint(value); }
  bool Int64(int64_t value) { return ++values, writer.Int64(value); }
  bool Uint64(uint64_t value) { return ++values, writer.Uint64(value); }
  bool Double(double value) { return ++values, writer.Double(value); }
  bool String(const char *text, rapidjson::SizeType length, bool copy) {
    return ++values, writer.String(text, length, copy);
  }
  bool Key(const char *text, rapidjson::SizeType length, bool copy) { return writer.Key(text, length, copy); }
  bool StartObject() { return ++values, writer.StartObject(); }
  bool EndObject(rapidjson::SizeType count) { return writer.EndObject(count); }
  bool StartArray() { return ++values, writer.StartArray(); }
  bool EndArray(rapidjson::SizeType count) { return writer.EndArray(count); }
};

bool ReadFile(const char *path, std::string *text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream buffer;
  buffer << file.rdbuf();
  *text = std::move(buffer).str();
  return true;
}

template <typename Handler>
bool Parse(const std::string &text, Handler &handler) {
  rapidjson::Reader reader;
  rapidjson::StringStream stream(text.c_str());
  const rapidjson::ParseResult result = reader.Parse(stream, handler);
  if (!result) {
    std::fprintf(stderr, "pcdb_tool_floor: parse error at byte %zu: %s\n", result.Offset(),
                 rapidjson::GetParseError_En(result.Code()));
    return false;
  }
  return true;
}

int Describe(const char *countText, const char *output) {
  char *end = nullptr;
  const unsigned long count = std::strtoul(countText, &end, 10);
  if (*end != '\0' || count == 0 || count > 65535) {
    std::fprintf(stderr, "pcdb_tool_floor: N must be 1..65535\n");
    return 2;
  }
  const std::string text = imagekit::WriteDescription(pcdbbench::DatabaseOfSize(count).model);
  std::ofstream file(output, std::ios::binary);
  file << text;
  if (!file.flush()) {
    std::fprintf(stderr, "pcdb_tool_floor: cannot write %s\n", output);
    return 1;
  }
  return 0;
}

int ParseOnly(const char *path) {
  std::string text;
  if (!ReadFile(path, &text)) return std::fprintf(stderr, "pcdb_tool_floor: cannot read %s\n", path), 1;
  CountingHandler handler;
  if (!Parse(text, handler)) return 1;
  std::printf("%zu values (%zu)\n", handler.values, handler.sum);
  return 0;
}

int ParseAndWrite(const char *path, const char *output) {
  std::string text;
  if (!ReadFile(path, &text)) return std::fprintf(stderr, "pcdb_tool_floor: cannot read %s\n", path), 1;
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  CopyingHandler handler(writer);
  if (!Parse(text, handler)) return 1;
  std::ofstream file(output, std::ios::binary);
  file.write(buffer.GetString(), static_cast<std::streamsize>(buffer.GetSize()));
  if (!file.flush()) return std::fprintf(stderr, "pcdb_tool_floor: cannot write %s\n", output), 1;
  std::printf("%zu values\n", handler.values);
  return 0;
}

// Runs `step` once and prints its wall-clock milliseconds.
template <typename Step>
void Time(const char *name, Step step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%-18s %9.1f ms\n", name, elapsed.count());
}

int Phases(const char *path) {
  std::string text;
  imagekit::Database database;
  imagekit::Images images;
  Time("read", [&] { ReadFile(path, &text); });
  if (text.empty()) return std::fprintf(stderr, "pcdb_tool_floor: cannot read %s\n", path), 1;
  Time("ParseDescription", [&] { database = imagekit::ParseDescription(text, path); });
  Time("Produce", [&] { images = imagekit::Produce(database); });
  size_t findings = 0;
  Time("CheckImages", [&] { findings = imagekit::CheckImages(images.pei, images.dxe, images.vpd).size(); });
  imagekit::Database read;
  Time("ReadImages", [&] { read = imagekit::ReadImages(images.pei, images.dxe, images.vpd); });
  std::string written;
  Time("WriteDescription", [&] { written = imagekit::WriteDescription(read); });
  std::printf("%zu findings, %zu tokens read back, %zu bytes written\n", findings, read.tokens.size(), written.size());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "describe" && argc == 4) return Describe(argv[2], argv[3]);
  if (command == "parse" && argc == 3) return ParseOnly(argv[2]);
  if (command == "parse-write" && argc == 4) return ParseAndWrite(argv[2], argv[3]);
  if (command == "phases" && argc == 3) return Phases(argv[2]);
  std::fprintf(stderr,
               "usage: pcdb_tool_floor describe N OUT.json | parse FILE | parse-write FILE OUT | phases FILE\n");
  return 2;
}
