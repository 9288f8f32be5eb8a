/*
 * Each reader takes one named argument out of a call's JSON object, checks its type and range, and
 * returns either the C++ value or an error naming the command and the key. All of them go through
 * lookup first, so an absent key, a null and an `args` that is not an object come out the same: an
 * error from the required readers, an empty optional from the two optional ones. Text is not
 * converted to numbers, so "5" fails where 5 passes.
 */
#include "core/arguments.h"

#include <limits>

namespace kivo {
namespace {

Error arg_error(std::string_view cmd, std::string_view key, const std::string& reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
              "`: " + reason);
}

Error missing(std::string_view cmd, std::string_view key) {
  return arg_error(cmd, key, "missing field `" + std::string(key) + "`");
}

Error wrong_type(std::string_view cmd, std::string_view key, const Json& found,
                 std::string_view expected) {
  return arg_error(
      cmd, key,
      "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

Error wrong_value(std::string_view cmd, std::string_view key, const Json& found,
                  std::string_view expected) {
  return arg_error(
      cmd, key,
      "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected));
}

// The argument under `key`; null counts as absent, as it does for optional
// fields of the page's calls.
const Json* lookup(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  // The pointer leads into `args` and holds only while that object is unchanged; the readers copy
  // the value out before they return.
  return &*it;
}

}  // namespace

Result<std::string> arg_string(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return missing(cmd, key);
  if (!value->is_string()) return wrong_type(cmd, key, *value, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> arg_optional_string(const Json& args, std::string_view cmd,
                                                       std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(cmd, key, *value, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<int64_t>> arg_optional_i64(const Json& args, std::string_view cmd,
                                                std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return std::optional<int64_t>();
  // Whole numbers from 0 up are held as unsigned 64-bit, so the range is checked in that type
  // before the cast: 9223372036854775807 passes, while 9223372036854775808 is refused instead of
  // turning negative.
  if (value->is_number_unsigned()) {
    uint64_t number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return wrong_value(cmd, key, *value, "i64");
    }
    return std::optional<int64_t>(static_cast<int64_t>(number));
  }
  // A negative number already fits. A fraction, even 5.0, is stored as a float and falls through
  // to the type error.
  if (value->is_number_integer()) return std::optional<int64_t>(value->get<int64_t>());
  return wrong_type(cmd, key, *value, "i64");
}

Result<double> arg_number(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return missing(cmd, key);
  // Whole numbers pass as well as fractions, so 100 is read as 100.0.
  if (!value->is_number()) return wrong_type(cmd, key, *value, "f64");
  return value->get<double>();
}

Result<uint8_t> arg_u8(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return missing(cmd, key);
  if (value->is_number_unsigned()) {
    // Compared at full width, since 256 cast first would pass as 0.
    if (value->get<uint64_t>() > 255) return wrong_value(cmd, key, *value, "u8");
    return static_cast<uint8_t>(value->get<uint64_t>());
  }
  // Only negative numbers are stored as signed integers.
  if (value->is_number_integer()) return wrong_value(cmd, key, *value, "u8");
  return wrong_type(cmd, key, *value, "u8");
}

Result<bool> arg_bool(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return missing(cmd, key);
  if (!value->is_boolean()) return wrong_type(cmd, key, *value, "a boolean");
  return value->get<bool>();
}

}  // namespace kivo
