// The URL standard's basic URL parser, written as its state machine over the
// UTF-8 bytes of the input. Every decision of the state machine is taken on an
// ASCII byte, and every byte of a non-ASCII code point is percent-encoded on
// its own, so working on bytes gives the same result as working on code points.
#include "core/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace kivo {

namespace {

// Marks the end of the input. It lies outside 0 to 255, so no byte can be taken for it, and the
// character tests below take an int so that it passes through them as a plain mismatch.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Expects a digit that is_hex has accepted; 'B' is folded to 'b' and gives 11.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return to_lower(static_cast<char>(c)) - 'a' + 10;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

// Compares exactly, so the scheme must already be in lower case, as the scheme state leaves it.
// Special schemes take a backslash for a slash, have their hosts read as domains and always get a
// path.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// The percent-encode sets, each one a superset of the one before it, so a
// single ordered enumeration describes them all.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and all non-ASCII bytes are encoded in every set. No set holds '%', so an escape
  // already in the input passes through unchanged instead of being encoded twice.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return in_encode_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void percent_encode(std::string& out, char ch, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A plain char may be negative, and the shift below would then give an index outside the table.
  // The byte 0xE9 becomes "%E9".
  const auto c = static_cast<unsigned char>(ch);
  if (in_encode_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += ch;
  }
}

std::string percent_encode(std::string_view s, EncodeSet set) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) percent_encode(out, c, set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie within the text. A broken escape stays as it is: "%41%zz" gives "A%zz".
    // The result can be ill-formed UTF-8, which is why parse_host repairs it afterwards.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Replaces every ill-formed UTF-8 sequence by U+FFFD the way the Encoding
// standard's decoder does, so that the rest of the parser only ever sees
// scalar values and its output is always well-formed.
std::string repair_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    size_t needed = 0;
    // The range allowed for the next continuation byte. Some lead bytes narrow it for the second
    // byte only.
    unsigned char low = 0x80, high = 0xBF;
    if (b <= 0x7F) {
      out += in[i++];
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      // After 0xE0 a byte below 0xA0 would be an overlong form, and after 0xED one above 0x9F
      // would be a surrogate.
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      // The same for four bytes: 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4 at
      // most 0x8F to stay within U+10FFFF.
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      // A stray continuation byte or a byte that can never start a sequence costs one replacement
      // character by itself.
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t seen = 0;
    while (seen < needed && j < in.size()) {
      const auto next = static_cast<unsigned char>(in[j]);
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == needed) {
      out.append(in.substr(i, j - i));
    } else {
      // The offending byte is not consumed: it starts the next sequence.
      out += kReplacement;
    }
    // j is at least i + 1, so the loop always advances. For E2 82 41 it stops at 41: one
    // replacement stands for the first two bytes and 'A' is read next.
    i = j;
  }
  return out;
}

bool is_valid_utf8(std::string_view in) {
  for (unsigned char c : in) {
    // The first non-ASCII byte decides the question for the whole string: the text is valid
    // exactly when repairing it changes nothing. Pure ASCII never pays for the copy.
    if (c >= 0x80) return repair_utf8(in) == in;
  }
  return true;
}

bool is_windows_drive_letter(std::string_view s) {
  // The '|' form is accepted in input only; the path state rewrites it to ':' before it is stored.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  // The letter must fill its whole segment: "C:" and "C:/x" count, "C:x" does not.
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Escaped dots count as dots, since percent_encode leaves '%' alone and the escape reaches the
// path buffer intact. "/a/%2e%2e/b" therefore becomes "/b".
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains are tested after percent-decoding, so a '%' that is still there is refused, whereas an
// opaque host may keep its escapes.
bool is_forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// --- IPv4 -----------------------------------------------------------------

// Parses one dotted part: decimal, "0x" hexadecimal or "0" octal. Values that
// do not fit are clamped, as anything above 2^32 is rejected by the caller.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" counts as zero, while a part that was empty from the start was refused above.
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // The clamp keeps a long run of digits from wrapping round to a small value that would pass
    // the range checks. 2^40 times 16 still fits into 64 bits.
    value = std::min<uint64_t>(value * radix + digit, uint64_t{1} << 40);
  }
  return value;
}

// Keeps empty parts and returns at least one, so callers may use back() without a check: "a..b"
// gives "a", "" and "b". The parts are views into the argument.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split(s, '.');
  // One trailing dot is ignored, as in parse_ipv4, so that both look at the same last part.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All digits is enough, even where the number itself is invalid: a host ending in ".09" is then
  // sent to parse_ipv4 and refused, instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  // Every part but the last stands for one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  // The last part fills all the bytes that the others leave. "1.2" has two parts, so the last must
  // stay below 2^24, and the address becomes 1.0.0.2. A single part may use all 32 bits.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// --- IPv6 -----------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  const Error invalid = fail("invalid IPv6 address");

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    // compress holds the index of the first piece after the "::". The gap itself takes one zero
    // piece here; the rest of it appears when the later pieces are moved to the end.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Something follows although all eight pieces are filled.
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      if (compress) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // Four digits at most, so the value fits 16 bits. A fifth digit is neither a colon nor the end
    // and is refused below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return invalid;
      // The digits were read as hexadecimal, so the position goes back to read them again as
      // decimal.
      p -= length;
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (!is_digit(at(p))) return invalid;
        while (is_digit(at(p))) {
          const unsigned digit = at(p) - '0';
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            return invalid;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return invalid;
          ++p;
        }
        // Two decimal parts share a piece: 192 followed by 168 gives 192 * 256 + 168 = 0xC0A8. The
        // index moves on after the second and the fourth part.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon may not end the address. In "1::" another colon follows this one, so the
      // next round sees it and records the gap.
      if (at(p) == kEof) return invalid;
    } else if (at(p) != kEof) {
      return invalid;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the "::" to the end, last one first. For "1::2" the 2 sits at index 2
    // with compress 2 and piece 3, so one swap takes it to index 7 and leaves zeros between.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  std::optional<size_t> run_start;
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
  // lets the first of two equally long runs win.
  size_t run_length = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (run_start && i == *run_start) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::"; at the very start both are needed.
      out += i == 0 ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    std::string hex;
    uint16_t v = address[i];
    // Runs at least once, so that a zero piece outside the shortened run is written as "0".
    do {
      hex.insert(hex.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- Hosts ----------------------------------------------------------------

// Decodes well-formed UTF-8 into code points.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length, which is right only for well-formed input; callers
    // pass repaired text or text from libidn2.
    const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < length && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

// The four code points that transitional and non-transitional processing
// treat differently: sharp s, final sigma, ZWNJ and ZWJ.
bool is_deviation(char32_t c) { return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D; }

// Blocks that hold the right-to-left and Arabic-number characters, which make
// a name subject to the bidi rule. Being generous here only means that fewer
// names take the relaxed path below.
bool is_right_to_left_block(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}

// The code is kept beside the text because domain_to_ascii retries only after IDN2_DISALLOWED; any
// other failure is final.
struct IdnaOutcome {
  bool ok = false;
  int code = IDN2_OK;
  std::string text;
};

IdnaOutcome idn2_to_ascii(const std::string& domain, int flags) {
  char* out = nullptr;
  IdnaOutcome outcome;
  outcome.code = idn2_to_ascii_8z(domain.c_str(), &out, flags);
  // The text is copied only on success, and libidn2's buffer is released on both paths, so no
  // caller has to free anything.
  outcome.ok = outcome.code == IDN2_OK && out != nullptr;
  if (outcome.ok) outcome.text = out;
  idn2_free(out);
  return outcome;
}

// libidn2 checks each label against IDNA2008's list of disallowed code points
// on top of UTS #46, so it rejects symbols such as U+2603 that UTS #46 and
// browsers accept. Transitional processing leaves that list out and agrees
// with non-transitional processing for names without deviation characters.
// It also leaves out the bidi rule and the joiner rules, so names that could
// be subject to those keep the strict outcome.
IdnaOutcome relaxed_to_ascii(const std::string& domain) {
  IdnaOutcome strict;
  strict.code = IDN2_DISALLOWED;
  // This check has to come before the conversion: transitional processing turns sharp s into "ss"
  // and drops the joiners, after which nothing would show that the name had held them.
  for (char32_t c : code_points(domain)) {
    if (is_deviation(c)) return strict;
  }
  IdnaOutcome relaxed = idn2_to_ascii(domain, IDN2_TRANSITIONAL);
  if (!relaxed.ok) return relaxed;
  // Punycode labels of the input only show their code points once decoded.
  char* unicode = nullptr;
  if (idn2_to_unicode_8z8z(relaxed.text.c_str(), &unicode, 0) != IDN2_OK || unicode == nullptr) {
    idn2_free(unicode);
    return strict;
  }
  const std::vector<char32_t> decoded = code_points(unicode);
  idn2_free(unicode);
  // The second check covers characters that were hidden in Punycode labels, and adds the
  // right-to-left blocks, whose rules the relaxed conversion did not apply. A match brings back
  // the strict refusal.
  for (char32_t c : decoded) {
    if (is_deviation(c) || is_right_to_left_block(c)) return strict;
  }
  return relaxed;
}

// UTS #46 ToASCII with the URL standard's options: non-transitional, no
// STD3 rules, no hyphen or DNS-length checks. Plain ASCII names without
// Punycode labels map to their lower case, which is all UTS #46 would do to
// them; handling them here also keeps libidn2's DNS length limits away from
// names the URL standard accepts.
Result<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string result;
  bool needs_idna = !ascii;
  if (ascii) {
    result = lower(domain);
    for (std::string_view label : split(result, '.')) {
      // The labels are already in lower case here, so "XN--" is found too. One such label sends
      // the whole name through libidn2.
      if (label.substr(0, 4) == "xn--") needs_idna = true;
    }
  }
  if (needs_idna) {
    // libidn2 reads a NUL-terminated string; a NUL byte is forbidden anyway.
    if (domain.find('\0') != std::string::npos) return fail("invalid domain character");
    auto converted = idn2_to_ascii(domain, IDN2_NONTRANSITIONAL);
    if (!converted.ok && converted.code == IDN2_DISALLOWED) {
      converted = relaxed_to_ascii(domain);
    }
    if (!converted.ok) return fail("invalid international domain name");
    result = std::move(converted.text);
  }
  if (result.empty()) return fail("empty host");
  // The result is tested, not the input, because mapping can produce forbidden characters, such as
  // a full-width slash that becomes '/'.
  for (char c : result) {
    if (is_forbidden_domain_code_point(c)) return fail("invalid domain character");
  }
  return result;
}

// Hosts of schemes that are not special are neither decoded nor lower-cased, and may be empty.
// Their non-ASCII bytes are only percent-encoded.
Result<std::string> parse_opaque_host(std::string_view in) {
  for (char c : in) {
    if (is_forbidden_host_code_point(c)) return fail("invalid host character");
  }
  return percent_encode(in, EncodeSet::kC0Control);
}

Result<std::string> parse_host(std::string_view in, bool is_opaque) {
  // Brackets mean IPv6 for every scheme, so this comes before the opaque case.
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return fail("invalid IPv6 address");
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(in);
  const std::string domain = repair_utf8(percent_decode(in));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // The choice is made on the converted name, so digits written as escapes are recognised as an
  // IPv4 address too. Once the name ends in a number there is no way back to a domain.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace

// --- The state machine ----------------------------------------------------

class UrlParser {
 public:
  // Holds the base only by pointer, so it must outlive run(). The input must already be trimmed
  // and repaired by Url::parse. run() fills the members as it goes, so an object is good for one
  // parse.
  UrlParser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {
    if (base_) {
      base_path_ = split_path(*base_);
      base_host_ = base_->has_host_ ? std::optional<std::string>(base_->host_) : std::nullopt;
    }
  }

  Result<Url> run();

 private:
  // A parse starts at kSchemeStart. An absolute URL goes on through authority, host and port to
  // the path; a relative one takes what it needs from the base in kRelative or kFile first. Query
  // and fragment come last and never lead back.
  enum class State {
    kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority,
    kRelative, kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes,
    kAuthority, kHost, kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath,
    kQuery, kFragment,
  };

  static std::vector<std::string> split_path(const Url& url) {
    std::vector<std::string> segments;
    if (url.opaque_path_ || url.path_.empty()) return segments;
    // The first slash is skipped so that the segments match what finish() joins: "/a/b" gives "a"
    // and "b", and "/" gives one empty segment.
    for (std::string_view s : split(std::string_view(url.path_).substr(1), '/')) {
      segments.emplace_back(s);
    }
    return segments;
  }

  int at(size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  std::string_view remaining_from(size_t i) const {
    return i < in_.size() ? std::string_view(in_).substr(i) : std::string_view();
  }
  bool special() const { return is_special_scheme(scheme_); }

  void copy_base_authority() {
    username_ = base_->username_;
    password_ = base_->password_;
    host_ = base_host_;
    port_ = base_->port_;
  }

  void shorten_path() {
    // A drive letter standing alone is the root of a file path, so ".." cannot remove it. On an
    // empty path the call does nothing.
    if (scheme_ == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) {
      return;
    }
    if (!path_.empty()) path_.pop_back();
  }

  Url finish() const;

  std::string in_;
  const Url* base_;
  std::vector<std::string> base_path_;
  std::optional<std::string> base_host_;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  // Each segment is written with a slash before it: one empty segment is the path "/", no segments
  // an empty path.
  std::vector<std::string> path_;
  bool opaque_ = false;
  std::string opaque_path_;
  // For query and fragment too, no value differs from an empty one: "x?" keeps its question mark
  // in the serialisation.
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

Result<Url> UrlParser::run() {
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // The pointer may step back before the first byte (the standard's "start
  // over"), so it is signed and every step is followed by the loop's ++.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p >= 0 ? at(static_cast<size_t>(p)) : kEof;
    const auto next = [&](size_t k = 1) { return at(static_cast<size_t>(p) + k); };
    // A state that finds a byte it does not own does --p, so that the loop's ++ presents the same
    // byte to the next state.
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          scheme_ = std::move(buffer);
          buffer.clear();
          if (scheme_ == "file") {
            state = State::kFile;
          } else if (special() && base_ && base_->scheme_ == scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (next() == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            opaque_ = true;
            state = State::kOpaquePath;
          }
        } else {
          // What looked like a scheme was none, as in "a/b" or plain "abc". The buffer is dropped
          // and reading starts again at the first byte, now as a relative reference.
          buffer.clear();
          state = State::kNoScheme;
          p = -1;
        }
        break;

      case State::kNoScheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // added to it.
        if (!base_ || (base_->opaque_path_ && c != '#')) {
          return fail("relative URL without a base");
        }
        if (base_->opaque_path_ && c == '#') {
          scheme_ = base_->scheme_;
          opaque_ = true;
          opaque_path_ = base_->path_;
          query_ = base_->query_;
          fragment_ = "";
          state = State::kFragment;
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && next() == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_base_authority();
          path_ = base_path_;
          // An empty reference keeps the base's path and query, "#f" keeps both as well, and "?q"
          // keeps only the path. The base's fragment is never taken over.
          query_ = base_->query_;
          if (c == '?') {
            query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            fragment_ = "";
            state = State::kFragment;
          } else if (c != kEof) {
            // A relative path replaces the last segment of the base and drops its query: "c" on
            // "/a/b?x" gives "/a/c".
            query_.reset();
            shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // A single slash keeps the base's host, port and credentials, but path_ stays empty, so
          // the new path starts at the root.
          copy_base_authority();
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && next() == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // Only the last '@' ends the credentials, so an earlier one belongs to them. For "a@b@h"
          // the first pass stores "a", the second appends "%40b", and h is left as the host.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first colon separates name from password and is not stored. Later colons belong
            // to the password and are encoded as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? password_ : username_, b, EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("credentials without a host");
          // The buffer holds the bytes since the last '@', which turned out to be host and port.
          // Going back by its length plus one lets the loop's ++ land on the first of them, for
          // the host state to read again.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kHost:
        // Inside brackets a colon is part of an IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("missing host");
          auto host = parse_host(buffer, !special());
          if (!host) return Error{host.error()};
          host_ = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer.empty()) return fail("missing host");
          auto host = parse_host(buffer, !special());
          if (!host) return Error{host.error()};
          host_ = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Checked after every digit, so the value cannot overflow however long the port is.
              // Leading zeros do no harm.
              if (port > 65535) return fail("invalid port number");
            }
            if (Url::default_port(scheme_) == port) {
              port_.reset();
            } else {
              port_ = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::kFile:
        scheme_ = "file";
        // A file URL always has a host, even if it is empty, so finish() always writes "//" for
        // it.
        host_ = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          host_ = base_host_;
          path_ = base_path_;
          query_ = base_->query_;
          if (c == '?') {
            query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            fragment_ = "";
            state = State::kFragment;
          } else if (c != kEof) {
            query_.reset();
            // A drive letter in the input starts a path of its own, so the base path is dropped
            // whole instead of losing its last segment.
            if (!starts_with_windows_drive_letter(remaining_from(static_cast<size_t>(p)))) {
              shorten_path();
            } else {
              path_.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            host_ = base_host_;
            if (!starts_with_windows_drive_letter(remaining_from(static_cast<size_t>(p))) &&
                !base_path_.empty() && is_normalized_windows_drive_letter(base_path_[0])) {
              path_.push_back(base_path_[0]);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // A drive letter right after "file://" belongs to the path; the
            // buffer is kept and the path state takes it over.
            state = State::kPath;
          } else if (buffer.empty()) {
            host_ = "";
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return Error{host.error()};
            // "localhost" means this machine, the same as no name, so both end up as the empty
            // host. A port is impossible here: the colon stays in the buffer and parse_host
            // refuses it.
            host_ = *host == "localhost" ? "" : std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          query_ = "";
          state = State::kQuery;
        } else if (c == '#') {
          fragment_ = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path();
            // When ".." or "." ends the path, an empty segment keeps the trailing slash: "/a/b/.."
            // becomes "/a/", not "/a".
            if (!slash) path_.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) path_.emplace_back();
          } else {
            if (scheme_ == "file" && path_.empty() && is_windows_drive_letter(buffer)) {
              // Only the first segment of a file path can be a drive, and it is stored with a
              // colon: "C|" becomes "C:". The other drive letter checks rely on this form.
              buffer[1] = ':';
            }
            path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            fragment_ = "";
            state = State::kFragment;
          }
        } else {
          percent_encode(buffer, static_cast<char>(c), EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?' || c == '#') {
          // Spaces at the end of an opaque path would be trimmed away when
          // the serialisation is parsed again, so they are dropped here.
          while (!opaque_path_.empty() && opaque_path_.back() == ' ') opaque_path_.pop_back();
          if (c == '?') {
            query_ = "";
            state = State::kQuery;
          } else {
            fragment_ = "";
            state = State::kFragment;
          }
        } else if (c != kEof) {
          percent_encode(opaque_path_, static_cast<char>(c), EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          fragment_ = "";
          state = State::kFragment;
        } else if (c != kEof) {
          percent_encode(*query_, static_cast<char>(c),
                         special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) percent_encode(*fragment_, static_cast<char>(c), EncodeSet::kFragment);
        break;
    }
    // Tested after the switch, so that the current state sees the end marker once and can finish
    // its buffer. A state that stepped back from the end keeps the loop going for its successor.
    if (p >= 0 && static_cast<size_t>(p) >= in_.size()) break;
  }
  return finish();
}

Url UrlParser::finish() const {
  Url url;
  url.scheme_ = scheme_;
  url.username_ = username_;
  url.password_ = password_;
  url.has_host_ = host_.has_value();
  url.host_ = host_.value_or("");
  url.port_ = port_;
  url.opaque_path_ = opaque_;
  if (opaque_) {
    url.path_ = opaque_path_;
  } else {
    for (const std::string& segment : path_) url.path_ += "/" + segment;
  }
  url.query_ = query_;
  url.fragment_ = fragment_;

  std::string& href = url.href_;
  href = scheme_ + ":";
  if (host_) {
    href += "//";
    // A password without a name is written too, as ":p@"; a name without a password gets no colon.
    if (!username_.empty() || !password_.empty()) {
      href += username_;
      if (!password_.empty()) href += ":" + password_;
      href += "@";
    }
    href += *host_;
    if (port_) href += ":" + std::to_string(*port_);
  } else if (!opaque_ && path_.size() > 1 && path_[0].empty()) {
    // Without the "/." the path's leading "//" would read as an authority.
    href += "/.";
  }
  // The "/." goes into href only and path_ keeps its plain form. Parsing href again drops the dot
  // segment and yields the same path.
  href += url.path_;
  if (query_) href += "?" + *query_;
  if (fragment_) href += "#" + *fragment_;
  return url;
}

// --- Url ------------------------------------------------------------------

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and
  // newlines anywhere, before the state machine sees the input.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  // Must happen before parsing because percent_encode works on single bytes: a lone 0xFF has to
  // come out as "%EF%BF%BD", not as "%FF".
  if (!is_valid_utf8(cleaned)) cleaned = repair_utf8(cleaned);
  return UrlParser(std::move(cleaned), base).run();
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  if (!base_url) return fail("invalid base URL: " + base_url.error());
  // The base lives only until this function returns, which is enough because the resulting Url
  // holds copies of what it took from it.
  return parse(input, &base_url.value());
}

std::optional<uint16_t> Url::default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::host_and_port() const {
  if (!port_) return host_;
  return host_ + ":" + std::to_string(*port_);
}

std::string Url::search() const {
  // An empty query gives an empty string here, although href keeps its question mark.
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL belongs to the document that made it, whose URL is the
    // blob's path; only web origins carry over.
    auto inner = parse(path_);
    // The inner URL is http or https at this point, so the call cannot recurse a second time.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    // A default port was dropped in parsing, so origins that differ only in spelling it out give
    // the same text.
    return scheme_ + "://" + host_and_port();
  }
  return "null";
}

bool same_origin(const Url& a, const Url& b) {
  // A URL without a host (data:, about:, opaque paths) has nothing that could
  // make it the same origin as another URL, not even an identical one.
  if (!a.has_host() || !b.has_host()) return false;
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port_or_default() == b.port_or_default();
}

}  // namespace kivo
