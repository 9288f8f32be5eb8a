#include "core/arguments.h"

#include <limits>

namespace kivo {
namespace {

Error arg_error(std::string_view cmd, std::string_view key, const std::string& reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
              "`: " + reason);
}

// Where a value was read: the argument that errors name, and the field
// within it that the reason names (the argument itself for a plain one).
struct Place {
  std::string_view cmd;
  std::string_view arg;
  std::string_view key;
};

Error missing(const Place& at) {
  return arg_error(at.cmd, at.arg, "missing field `" + std::string(at.key) + "`");
}

Error wrong_type(const Place& at, const Json& found, std::string_view expected) {
  return arg_error(
      at.cmd, at.arg,
      "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

Error wrong_value(const Place& at, const Json& found, std::string_view expected) {
  return arg_error(
      at.cmd, at.arg,
      "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected));
}

// A string, present or not; `value` is null when it is absent.
Result<std::optional<std::string>> read_optional_string(const Json* value, const Place& at) {
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(at, *value, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::string> read_string(const Json* value, const Place& at) {
  if (!value) return missing(at);
  Result<std::optional<std::string>> text = read_optional_string(value, at);
  if (!text) return fail(text.error());
  return std::move(**text);
}

Result<std::optional<bool>> read_optional_bool(const Json* value, const Place& at) {
  if (!value) return std::optional<bool>();
  if (!value->is_boolean()) return wrong_type(at, *value, "a boolean");
  return std::optional<bool>(value->get<bool>());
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
  return read_string(lookup(args, key), {cmd, key, key});
}

Result<std::optional<std::string>> arg_optional_string(const Json& args, std::string_view cmd,
                                                       std::string_view key) {
  return read_optional_string(lookup(args, key), {cmd, key, key});
}

Result<std::optional<int64_t>> arg_optional_i64(const Json& args, std::string_view cmd,
                                                std::string_view key) {
  const Json* value = lookup(args, key);
  const Place at{cmd, key, key};
  if (!value) return std::optional<int64_t>();
  if (value->is_number_unsigned()) {
    uint64_t number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return wrong_value(at, *value, "i64");
    }
    return std::optional<int64_t>(static_cast<int64_t>(number));
  }
  if (value->is_number_integer()) return std::optional<int64_t>(value->get<int64_t>());
  return wrong_type(at, *value, "i64");
}

Result<double> arg_number(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  const Place at{cmd, key, key};
  if (!value) return missing(at);
  if (!value->is_number()) return wrong_type(at, *value, "f64");
  return value->get<double>();
}

Result<uint8_t> arg_u8(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  const Place at{cmd, key, key};
  if (!value) return missing(at);
  if (value->is_number_unsigned()) {
    if (value->get<uint64_t>() > 255) return wrong_value(at, *value, "u8");
    return static_cast<uint8_t>(value->get<uint64_t>());
  }
  // Only negative numbers are stored as signed integers.
  if (value->is_number_integer()) return wrong_value(at, *value, "u8");
  return wrong_type(at, *value, "u8");
}

Result<bool> arg_bool(const Json& args, std::string_view cmd, std::string_view key) {
  const Json* value = lookup(args, key);
  if (!value) return missing({cmd, key, key});
  Result<std::optional<bool>> flag = read_optional_bool(value, {cmd, key, key});
  if (!flag) return fail(flag.error());
  return **flag;
}

Result<ParamsReader> ParamsReader::open(const Json& args, std::string_view cmd,
                                        std::string_view type, Nulls nulls) {
  const Json* params = lookup(args, "params");
  const Place at{cmd, "params", "params"};
  if (!params) return missing(at);
  if (!params->is_object()) return wrong_type(at, *params, "struct " + std::string(type));
  return ParamsReader(*params, cmd, nulls);
}

const Json* ParamsReader::field(std::string_view key) const {
  auto it = params_->find(key);
  if (it == params_->end()) return nullptr;
  if (it->is_null() && nulls_ == Nulls::Absent) return nullptr;
  return &*it;
}

Result<std::string> ParamsReader::string(std::string_view key) const {
  return read_string(field(key), {cmd_, "params", key});
}

Result<std::optional<std::string>> ParamsReader::optional_string(std::string_view key) const {
  return read_optional_string(field(key), {cmd_, "params", key});
}

Result<std::optional<bool>> ParamsReader::optional_bool(std::string_view key) const {
  return read_optional_bool(field(key), {cmd_, "params", key});
}

}  // namespace kivo
