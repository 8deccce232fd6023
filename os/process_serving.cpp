// A child that serves its parent while both run (ServingChild), and the parent's side of
// the talk in the child (ParentLink). Part of the process module (os/process.hpp).
#include <optional>
#include <utility>

#include "os/error.hpp"
#include "os/process.hpp"
#include "process_parts.hpp"
#include "process_platform.hpp"

namespace os {

struct ServingChild::State {
  platform::ChildPtr child;
  /// Takes the child out of the registry and reaps it (members go in reverse order).
  std::optional<Registered> registered;
  UniqueHandle input;
  UniqueHandle output;
  bool ended = false;

  /// Starts the child through `start`, given the standard streams it gets: two new pipes
  /// and `err`. Keeps this side's ends and registers the child.
  template <typename Start>
  void begin(NativeHandle err, Start start) {
    platform::Pipe in = platform::make_pipe(false);
    platform::Pipe out = platform::make_pipe(false);
    child = start(platform::StandardStreams{in.read.get(), out.write.get(), err});
    // Only the child may hold its ends: the end-of-file of its output must mean it is gone.
    in.read.reset();
    out.write.reset();
    input = std::move(in.write);
    output = std::move(out.read);
    try {
      registered.emplace(child, /*ask_first=*/true);
    } catch (...) {
      platform::end_tree(*child);
      platform::wait(*child);
      throw;
    }
  }
};

ServingChild::ServingChild(const Command& cmd, NativeHandle err) : state_(new State) {
  const Launch launch(cmd.program, cmd.args, cmd.env);
  state_->begin(err, [&](const platform::StandardStreams& streams) {
    return platform::start_child(launch, streams, platform::Tree::session);
  });
}

ServingChild::ServingChild(const std::function<int()>& body, NativeHandle err) : state_(new State) {
  state_->begin(err, [&](const platform::StandardStreams& streams) {
    return platform::fork_child(streams, platform::Tree::session, body);
  });
}

bool ServingChild::can_fork() noexcept {
  return platform::forks_children;
}

ServingChild::~ServingChild() {
  if (!state_->ended) {
    platform::end_tree(*state_->child);
    try {
      platform::wait(*state_->child);
    } catch (const Error&) {
      // Nothing more can be done; the deleter reaps it if it has ended.
    }
  }
}

void ServingChild::write(std::string_view bytes) {
  write_all(state_->input, bytes, "write to child process");
}

std::size_t ServingChild::read(char* buffer, std::size_t size) {
  return platform::read_some(state_->output.get(), buffer, size);
}

std::size_t ServingChild::read_while_running(char* buffer, std::size_t size) {
  return platform::read_from_child(*state_->child, state_->output.get(), buffer, size);
}

void ServingChild::close_input() noexcept {
  state_->input.reset();
}

void ServingChild::end_tree() noexcept {
  platform::end_tree(*state_->child);
}

ProcessResult ServingChild::wait() {
  platform::wait(*state_->child);
  state_->ended = true;
  const platform::Ending ending = platform::ending(*state_->child);
  ProcessResult result;
  result.exit_code = ending.exit_code;
  result.signal = ending.signal;
  return result;
}

ParentLink ParentLink::take() {
  platform::TakenStreams taken = platform::take_standard_streams();
  return ParentLink(std::move(taken.in), std::move(taken.out), std::move(taken.output));
}

std::size_t ParentLink::read(char* buffer, std::size_t size) {
  return platform::read_some(in_.get(), buffer, size);
}

void ParentLink::write(std::string_view bytes) {
  write_all(out_, bytes, "write to parent process");
}

std::uint64_t ParentLink::output_size() const {
  return platform::file_size(output_.get());
}

}  // namespace os
