// A ServingChild made as a copy of this process: it must start as a started program
// would (its three streams and no other descriptor, a group of its own, default signal
// handling, an empty mask), talk over its pipes like one, end with its body's status and
// write nothing this process had left in a C stream's buffer. The copy is made in a
// child of the test program, which has a single thread as a copy needs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "os/dir.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"

namespace {

/// The copy's side: says over the link how it started, then answers each request with
/// "ok {size of the output file}" after writing "got {request}" to standard output.
int serve_as_copy(int held) {
  // Asked before the link takes descriptors of its own, which could reuse the number.
  const bool held_open = ::fcntl(held, F_GETFD) != -1;
  os::ParentLink link = os::ParentLink::take();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  link.write(std::string(held_open ? "held: open" : "held: closed") +
             (::getpgrp() == ::getpid() ? ", group: own" : ", group: shared") +
             (pipe_action.sa_handler == SIG_DFL ? ", SIGPIPE: default" : ", SIGPIPE: changed") +
             (::sigismember(&mask, SIGTERM) ? ", mask: SIGTERM" : ", mask: empty"));
  char buffer[256];
  while (const std::size_t n = link.read(buffer, sizeof buffer)) {
    std::printf("got %.*s\n", static_cast<int>(n), buffer);
    link.write("ok " + std::to_string(link.output_size()));
  }
  return 7;
}

/// Makes copies the way the harness does (one thread, SIGPIPE ignored, text waiting in
/// standard output's buffer, a descriptor without close-on-exec, SIGTERM blocked) and
/// writes what they did, one line per fact; exits 0 unless something could not be run.
int make_copies(int, char**) {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &term, nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return 2;
  ::close(fds[1]);
  const int held = fds[0];
  std::setvbuf(stdout, nullptr, _IOFBF, 4096);
  std::fputs("written before the copy\n", stdout);

  const os::TempDir dir;
  const os::Dir open = os::Dir::open(dir.path());
  os::NewFile file = open.create_new("out");
  const os::UniqueHandle reader = open.open_regular(file.name);
  os::ServingChild copy([held] { return serve_as_copy(held); }, file.handle.get());
  char buffer[256];
  std::printf("%.*s\n", static_cast<int>(copy.read(buffer, sizeof buffer)), buffer);
  copy.write("one");
  const std::size_t n = copy.read(buffer, sizeof buffer);
  std::printf("answer: %.*s\n", static_cast<int>(n), buffer);
  copy.close_input();
  const os::ProcessResult ended = copy.wait();
  std::printf("status: %s\n", ended.describe_end().c_str());
  std::printf("file: %s", os::read_all(reader, 1 << 20, "read the output").c_str());

  os::ServingChild throwing([]() -> int { throw std::runtime_error("no"); }, 2);
  std::printf("throwing body: %s\n", throwing.wait().describe_end().c_str());
  return 0;
}
const harness::ChildRole role{"fork_make_copies", make_copies};

void a_copy_of_this_process_serves_like_a_started_program() {
  harness::check(os::ServingChild::can_fork(), "Linux makes copies");
  const os::ProcessResult r = os::run_process(harness::child_role_command("fork_make_copies"));
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0), r.err.str());
  harness::check_eq(r.out.str(),
                    std::string("written before the copy\n"
                                "held: closed, group: own, SIGPIPE: default, mask: empty\n"
                                "answer: ok 8\n"
                                "status: code 7\n"
                                "file: got one\n"
                                "throwing body: code 1\n"),
                    r.err.str());
}

const harness::Registration tests{
    harness::test("process::a_copy_of_this_process_serves_like_a_started_program",
                  a_copy_of_this_process_serves_like_a_started_program),
};

}  // namespace
