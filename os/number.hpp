// Numbers written by people: environment values, command-line arguments.
//
// Error model: nothing here fails: text that is not a number in range is an absence, not an
// os::Error; parse_decimal() is noexcept.
#pragma once

#include <optional>
#include <string_view>

namespace os {

/// The number written in `text` as plain decimal digits, when it lies in [`min`, `max`].
/// Absent for anything else: empty text, a sign, a space or any other character before,
/// among or after the digits, or a value outside the range (however many digits it has).
/// Leading zeros are allowed. Defined for the unsigned integer types. Pure; thread-safe.
template <class T>
std::optional<T> parse_decimal(std::string_view text, T min, T max) noexcept;

}  // namespace os
