// The tool's text output: numbers as the reports show them, and write failures reported
// with their reason when the output is flushed.
#include "quorl/output.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/temp_dir.hpp"
#include "quorl/error.hpp"

namespace {

/// Everything written to a fresh temporary file through an Output by `write`.
template <typename Write>
std::string written(Write write) {
  std::FILE* file = std::tmpfile();
  harness::check(file != nullptr, "tmpfile");
  {
    quorl::Output out(file);
    write(out);
    out.flush();
  }
  std::rewind(file);
  std::string text;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    text.append(buffer, n);
  std::fclose(file);
  return text;
}

void numbers_text_and_padding() {
  harness::check_eq(written([](quorl::Output& out) {
                      out << "pid=" << std::uint32_t{4294967295u} << " uptime=" << std::int64_t{-7}
                          << " pulses=" << 0u << " waiting=" << std::size_t{12} << ' ' << true
                          << false << ' ' << std::numeric_limits<std::int64_t>::min();
                    }),
                    std::string("pid=4294967295 uptime=-7 pulses=0 waiting=12 10 "
                                "-9223372036854775808"));
  harness::check_eq(written([](quorl::Output& out) {
                      out.padded("ab", 5) << '|';
                      out.padded("abcdef", 3) << '|';
                      out.padded("", 2) << '|';
                    }),
                    std::string("ab   |abcdef|  |"));
  // Bytes go through unchanged, a zero byte and invalid UTF-8 included.
  const std::string bytes("a\0b\xff\n", 5);
  harness::check_eq(written([&](quorl::Output& out) { out << bytes; }), bytes);
}

void a_failed_write_is_reported_with_its_reason_on_flush() {
  os::TempDir dir;
  const std::string path = (dir.path() / "read-only").string();
  std::FILE* create = std::fopen(path.c_str(), "w");
  harness::check(create != nullptr, "create the file");
  std::fclose(create);
  // A stream open for reading only: every write to it fails.
  std::FILE* file = std::fopen(path.c_str(), "r");
  harness::check(file != nullptr, "open the file for reading");
  quorl::Output out(file);
  out << std::string(100000, 'x') << "and more";
  try {
    out.flush();
    std::fclose(file);
    harness::fail("flush() of a failed write returned");
  } catch (const quorl::Error& e) {
    std::fclose(file);
    harness::check_eq(e.exit_code(), quorl::exit_failure);
    const std::string what = e.what();
    harness::check(what.starts_with("cannot write to standard output: ") &&
                       what != "cannot write to standard output: the stream failed",
                   "the system's reason: " + what);
  }
}

const harness::Registration tests{
    harness::test("quorl::output::numbers_text_and_padding", numbers_text_and_padding),
    harness::test("quorl::output::a_failed_write_is_reported_with_its_reason_on_flush",
                  a_failed_write_is_reported_with_its_reason_on_flush),
};

}  // namespace
