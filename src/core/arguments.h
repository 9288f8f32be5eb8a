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

// The fields of a call whose arguments come as one record under `params`.
// Every error names `params` ("invalid args `params` for command `<cmd>`:
// <reason>"), the reason naming the field. `open` fails with "missing field
// `params`" when there is no record (or a null), and with "invalid type:
// <found>, expected struct <type>" when it is no object. Whether a null
// field counts as absent or as a value of the wrong type is the call's own
// rule, chosen with `nulls`.
class ParamsReader {
 public:
  enum class Nulls { Absent, Values };

  static Result<ParamsReader> open(const Json& args, std::string_view cmd, std::string_view type,
                                   Nulls nulls);

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;

 private:
  ParamsReader(const Json& params, std::string_view cmd, Nulls nulls)
      : params_(&params), cmd_(cmd), nulls_(nulls) {}
  const Json* field(std::string_view key) const;

  const Json* params_;
  std::string_view cmd_;
  Nulls nulls_;
};

}  // namespace kivo
