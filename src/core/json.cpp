#include "core/json.h"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kivo {
namespace {

// Deeper documents are refused so that neither building nor destroying the
// value can exhaust the stack; no document or page message comes close.
constexpr std::size_t kMaxDepth = 512;

// nlohmann prefixes its messages with an internal tag such as
// "[json.exception.parse_error.101] "; the reader only needs the text after it.
std::string without_exception_tag(const char* what) {
  std::string text = what;
  if (!text.empty() && text.front() == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// Builds the value from nlohmann's event stream instead of letting its DOM
// parser do it, because the DOM parser silently keeps the last of two equal
// keys and has no nesting limit. Stopping at the first refused event makes
// the parse fail with the message recorded here.
template <class J>
class StrictBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  bool null() { return place(J(nullptr)); }
  bool boolean(bool value) { return place(J(value)); }
  bool number_integer(number_integer_t value) { return place(J(value)); }
  bool number_unsigned(number_unsigned_t value) { return place(J(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) { return place(J(value)); }
  bool string(string_t& value) { return place(J(std::move(value))); }
  bool binary(binary_t& value) { return place(J::binary(std::move(value))); }

  bool start_object(std::size_t /*size*/) { return open(J::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(J::value_t::array); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    // The key set is kept beside the object because an ordered object only
    // offers a linear search, which would make large objects quadratic.
    if (!keys_.back().insert(key).second) {
      error_ = "duplicate field `" + key + "`";
      return false;
    }
    slot_ = &(*open_.back())[key];
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    error_ = without_exception_tag(error.what());
    return false;
  }

  J& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Puts a finished value where the innermost open container expects it and
  // returns its address so that containers can be filled in place.
  J* put(J&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool place(J&& value) {
    put(std::move(value));
    return true;
  }

  bool open(typename J::value_t type) {
    if (open_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    open_.push_back(put(J(type)));
    keys_.emplace_back();
    return true;
  }

  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  J root_;
  // Containers still being filled, outermost first; their addresses stay
  // valid because only the innermost one ever grows.
  std::vector<J*> open_;
  std::vector<std::unordered_set<std::string>> keys_;
  J* slot_ = nullptr;
  std::string error_;
};

// nlohmann's reader takes a NUL byte outside a string for the end of the
// input and would accept "1\0garbage". JSON allows no raw NUL anywhere, so
// the first one is refused up front, placed the way the parser places errors.
std::string nul_byte_error(std::string_view text, std::size_t at) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " +
         std::to_string(at - line_start + 1) + ": invalid character U+0000 (NUL)";
}

template <class J>
Result<J> parse_strict(std::string_view text) {
  try {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
      return fail(nul_byte_error(text, nul));
    }
    StrictBuilder<J> builder;
    const bool ok = J::sax_parse(text.begin(), text.end(), &builder,
                                 nlohmann::detail::input_format_t::json,
                                 /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) {
      return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return std::move(builder.root());
  } catch (const std::exception& e) {
    return fail(without_exception_tag(e.what()));
  } catch (...) {
    return fail("invalid JSON");
  }
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) { return parse_strict<Json>(text); }

Result<OrderedJson> parse_ordered_json_strict(std::string_view text) {
  return parse_strict<OrderedJson>(text);
}

std::string describe_json_value(const Json& value) {
  // Texts are quoted the way JSON writes them; the replacing error handler
  // keeps a text that is not UTF-8 from throwing while describing an error.
  const auto dump = [](const Json& v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump(value) + "`";
    case Json::value_t::number_float:
      // nlohmann writes the shortest text that reads back as the same number
      // and keeps a ".0" on whole numbers, so 100.0 stays visibly fractional.
      return "floating point `" + dump(value) + "`";
    case Json::value_t::string:
      return "string " + dump(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "value";
}

}  // namespace kivo
