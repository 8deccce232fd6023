#include "quorl/messages_text.hpp"

namespace quorl {

void write_message(std::ostream& out, const Message& message) {
  out << "--- " << message.file_name << " ---\n" << message.body;
  if (message.body.empty() || message.body.back() != '\n') out << '\n';
}

}  // namespace quorl
