// The faults hostfw has seen: misuse that real firmware would stop at with an assertion.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace hostfw::detail {

class FaultLog {
 public:
  [[gnu::format(printf, 2, 3)]] void add(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    faults_.emplace_back(text);
  }
  const std::vector<std::string> &all() const { return faults_; }
  void clear() { faults_.clear(); }

 private:
  std::vector<std::string> faults_;
};

}  // namespace hostfw::detail
