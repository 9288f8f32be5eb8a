// Strict JSON reading shared by every document and page message the app
// parses: standard JSON, a key that occurs twice in one object is an error,
// and only white space may follow the top-level value.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/result.h"

namespace kivo {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

Result<Json> parse_json_strict(std::string_view text);
Result<OrderedJson> parse_ordered_json_strict(std::string_view text);

// Describes a JSON value the way argument errors name it:
// `integer \`5\``, `floating point \`2.5\``, `string "x"`, `boolean \`true\``,
// `null`, `sequence`, `map`.
std::string describe_json_value(const Json& value);

}  // namespace kivo
