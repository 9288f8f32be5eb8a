// Readers of the arguments object of a page call, in the shell's style. They
// fail with "invalid args `<key>` for command `<cmd>`: <reason>", the
// reason being "missing field `<key>`", "invalid type: <found>, expected
// <what>" or "invalid value: <found>, expected <what>". Null counts as
// absent, as it does for the optional fields of the page's calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace kivo {

Result<std::string> arg_string(const Json& args, std::string_view cmd, std::string_view key);
Result<std::optional<std::string>> arg_optional_string(const Json& args, std::string_view cmd,
                                                       std::string_view key);
Result<std::optional<int64_t>> arg_optional_i64(const Json& args, std::string_view cmd,
                                                std::string_view key);
Result<double> arg_number(const Json& args, std::string_view cmd, std::string_view key);
Result<uint8_t> arg_u8(const Json& args, std::string_view cmd, std::string_view key);
Result<bool> arg_bool(const Json& args, std::string_view cmd, std::string_view key);

}  // namespace kivo
