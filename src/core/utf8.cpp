/*
 * Decodes UTF-8 one sequence at a time and builds trimming, checking and counting on that step.
 * The loops cut off the length that decode reports, which is at least 1, so they make progress on
 * malformed bytes too. Nothing is copied: a trimmed result is a view into the caller's text.
 */
#include "core/utf8.h"

namespace kivo::utf8 {

std::optional<char32_t> decode(std::string_view text, size_t& length) {
  length = 1;
  if (text.empty()) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return lead;
  size_t extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // Refuses a truncated sequence before its missing bytes are read: E2 82 has size 2 and extra 2.
  if (text.size() <= extra) return std::nullopt;
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // The minimum catches overlong forms: C0 AF has valid bit patterns but yields 0x2F, below 0x80.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  length = extra + 1;
  return cp;
}

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_space(std::string_view text) {
  while (!text.empty()) {
    size_t length = 0;
    auto cp = decode(text, length);
    if (!cp || !is_space(*cp)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // The last sequence starts at most three continuation bytes back and
    // must end exactly at the end of the text.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t length = 0;
    auto cp = decode(text.substr(start), length);
    // After "x" the bytes 20 80 decode as a space of length 1 that ends before the text does, so
    // the stray 80 stops the trimming.
    if (!cp || start + length != text.size() || !is_space(*cp)) break;
    text.remove_suffix(length);
  }
  return text;
}

bool valid(std::string_view text) {
  while (!text.empty()) {
    size_t length = 0;
    if (!decode(text, length)) return false;
    text.remove_prefix(length);
  }
  return true;
}

size_t count_scalars(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    size_t length = 0;
    // The result can be ignored, since a failed decode sets length to 1.
    decode(text, length);
    text.remove_prefix(length);
    ++count;
  }
  return count;
}

}  // namespace kivo::utf8
