// Source positions of checks and cases. std::source_location where the standard library
// offers it; otherwise (clang 14 with libstdc++ 12) the same interface built on the
// compiler's position builtins, which also evaluate at the caller when used as defaults.
//
// Error model: nothing here fails: every member is constexpr and noexcept.
#pragma once

#include <version>

#ifdef __cpp_lib_source_location
#include <source_location>

namespace harness {
using SourceLocation = std::source_location;
}  // namespace harness

#else

namespace harness {

class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) noexcept {
    SourceLocation here;
    here.file_ = file;
    here.line_ = line;
    here.column_ = column;
    return here;
  }
  constexpr SourceLocation() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};

}  // namespace harness

#endif
