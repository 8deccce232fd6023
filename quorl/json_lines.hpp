// The JSON lines the tool writes for programs (`--json`): one object per line, and the
// facts they carry that are read off a message's file name.
//
// Error model: nothing here fails: text that is not UTF-8 is replaced rather than refused, so
// nlohmann's exceptions cannot arise, and a failed write is kept by Output for its flush();
// only std::bad_alloc is thrown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorl/output.hpp"

namespace quorl {

/// Writes `object` as one line of JSON (json_text(), text.hpp) and a line break.
void write_json_line(Output& out, const nlohmann::ordered_json& object);

/// When the message named `file_name` was sent, as ISO 8601 UTC with nanoseconds
/// ("2026-12-17T23:13:06.123456789Z"), read off a name of the form `send` gives
/// (`{nanoseconds since 1970, 20 digits}-{pid}-{n}.msg`); absent for names of any other
/// form (files other programs dropped into the inbox). Pure.
std::optional<std::string> message_time(std::string_view file_name);

}  // namespace quorl
