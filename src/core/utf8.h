// UTF-8 helpers for the rules that trim, count or check text. Bytes that
// are not well-formed UTF-8 (overlong forms, surrogates, truncated
// sequences) are handled one byte at a time and are never white space, so
// broken input neither loops nor loses real content.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kivo::utf8 {

// The code point of the well-formed sequence at the start of `text` and its
// length in bytes; nothing for anything else (then `length` is 1).
std::optional<char32_t> decode(std::string_view text, size_t& length);

// Unicode white space (the White_Space property).
bool is_space(char32_t cp);

// `text` without white space at either end.
std::string_view trim_space(std::string_view text);

// Whether all of `text` is well-formed UTF-8.
bool valid(std::string_view text);

// The number of Unicode scalar values; a malformed byte counts as one.
size_t count_scalars(std::string_view text);

}  // namespace kivo::utf8
