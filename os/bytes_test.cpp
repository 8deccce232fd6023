// Bytes read the same whether they hold a string or borrow memory that an owner keeps.
#include "os/bytes.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"

namespace {

/// The same text held both ways: as a string, and in memory kept alive by an owner that
/// counts its own destruction.
struct BothWays {
  os::Bytes held;
  os::Bytes borrowed;
};

// Adds one to *released when the last Bytes sharing the borrowed memory lets go of it; the caller
// keeps the counter to see when that happens.
BothWays both_ways(const std::string& text, std::shared_ptr<int> released) {
  auto memory = std::make_shared<std::string>(text);
  const char* data = memory->data();
  // The deleter holds its own reference to the string, which keeps `data` valid after the local
  // `memory` is gone. It ignores its argument and frees the string by resetting that reference,
  // hence `mutable`.
  std::shared_ptr<const void> owner(memory.get(), [memory, released](const void*) mutable {
    ++*released;
    memory.reset();
  });
  return {os::Bytes(text), os::Bytes(std::move(owner), data, text.size())};
}

void reads_alike_held_or_borrowed() {
  // The length is given because the text contains a NUL: 9 + 9 + 1 + 6 + 1 = 26 bytes. Without it
  // the string would end after the second newline, at 18.
  const std::string text("line one\nline two\n\0binary\xff", 26);
  auto released = std::make_shared<int>(0);
  BothWays bytes = both_ways(text, released);
  for (const os::Bytes* b : {&bytes.held, &bytes.borrowed}) {
    harness::check_eq(b->size(), text.size());
    harness::check(*b == std::string_view(text), "equal to the text");
    harness::check_eq(b->find("two"), text.find("two"));
    harness::check_eq(b->rfind('\n'), text.rfind('\n'));
    harness::check_eq(b->find("absent"), os::Bytes::npos);
    harness::check_eq(b->substr(5, 3), std::string("one"));
    harness::check(b->starts_with("line") && b->ends_with("\xff"), "starts and ends");
    harness::check_eq("[" + *b + "]", "[" + text + "]");
    harness::check_eq(b->str(), text);
    harness::check_eq(std::string(std::string_view(*b)), text);
    // A start equal to the size is still valid and gives an empty string, so size + 1 is the first
    // position that throws.
    bool threw = false;
    try {
      (void)b->substr(text.size() + 1);
    } catch (const std::out_of_range&) {
      threw = true;
    }
    harness::check(threw, "substr past the end throws std::out_of_range");
  }
  harness::check(bytes.held == bytes.borrowed, "two Bytes compare by content");
}

void copies_share_the_memory_and_the_last_lets_go() {
  const std::string text(100000, 'x');
  auto released = std::make_shared<int>(0);
  {
    // The temporary's borrowed half is moved into `first`, so the counter is still 0 when the
    // temporary goes.
    os::Bytes first = both_ways(text, released).borrowed;
    os::Bytes copy = first;
    // Cast to const void* so that addresses are meant; value_text would quote a const char* as
    // text.
    harness::check_eq(static_cast<const void*>(copy.data()), static_cast<const void*>(first.data()),
                      "a copy reads the same memory");
    // Drops one of two references to the owner, so the memory stays for `copy`.
    first.clear();
    harness::check(first.empty(), "cleared");
    harness::check_eq(*released, 0, "the copy still holds it");
    harness::check_eq(copy.size(), text.size());
    // std::move only selects the rvalue overload. `copy` is the last holder, so take() copies the
    // bytes first and then releases the owner, which raises the counter to 1.
    const std::string taken = std::move(copy).take();
    harness::check_eq(taken, text);
    harness::check_eq(*released, 1, "take() of a borrowed one copies and lets go");
  }
  // The other branch of take(): with no owner, the string itself is moved out.
  os::Bytes held(std::string("kept"));
  harness::check_eq(std::move(held).take(), std::string("kept"));
}

const harness::Registration tests{
    harness::test("bytes::reads_alike_held_or_borrowed", reads_alike_held_or_borrowed),
    harness::test("bytes::copies_share_the_memory_and_the_last_lets_go",
                  copies_share_the_memory_and_the_last_lets_go),
};

}  // namespace
