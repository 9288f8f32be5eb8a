/*
 * Reads two JSON documents, the app's settings and its metadata, into plain structs, and writes
 * one window's settings back out as a script for the page. parse_record parses the text, then
 * read_record walks the object and looks each key up in a table of Field rows, whose function
 * pointers read a value or start another read_record for a nested object. The first error stops
 * the walk and travels back as a return value, prefixed with the path of the value at fault. The
 * tables decide which keys are known and which are required; an optional key left out keeps the
 * struct's own default.
 */
#include "core/config.h"

#include <array>
#include <span>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"

namespace kivo {
namespace {

// Where a value sits in the document, e.g. "windows[0].zoom"; empty for the
// top level. Only known key names ever appear in a path.
std::string child_path(const std::string& path, std::string_view key) {
  std::string out = path;
  if (!out.empty()) out += '.';
  out += key;
  return out;
}

std::string index_path(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// A value below the top level gives a text such as "windows[0].zoom: invalid type: ..."; a problem
// with the top level itself has no prefix.
Error error_at(const std::string& path, const std::string& message) {
  return fail(path.empty() ? message : path + ": " + message);
}

std::string describe(const OrderedJson& value) {
  // Containers are named without copying them; a scalar is cheap to convert
  // to the unordered flavour the shared description takes.
  if (value.is_array()) return "sequence";
  if (value.is_object()) return "map";
  return describe_json_value(Json(value));
}

Error invalid_type(const std::string& path, const OrderedJson& value, std::string_view expected) {
  return error_at(path, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// `out` is written only once the type check has passed, so a failed read leaves the earlier value
// in place. The other scalar readers below keep the same rule.
Status read_bool(const OrderedJson& value, bool& out, const std::string& path) {
  if (!value.is_boolean()) return invalid_type(path, value, "a boolean");
  out = value.get<bool>();
  return {};
}

Status read_string(const OrderedJson& value, std::string& out, const std::string& path) {
  if (!value.is_string()) return invalid_type(path, value, "a string");
  // get_ref reads the stored text in place, so the only copy made is the one into `out`.
  out = value.get_ref<const std::string&>();
  return {};
}

// Null stands for an absent text, as an optional member reads it.
Status read_optional_string(const OrderedJson& value, std::optional<std::string>& out,
                            const std::string& path) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_string()) return invalid_type(path, value, "a string");
  out = value.get_ref<const std::string&>();
  return {};
}

// Sizes are written as whole numbers in practice but any JSON number is a
// valid size.
Status read_f64(const OrderedJson& value, double& out, const std::string& path) {
  if (!value.is_number()) return invalid_type(path, value, "f64");
  out = value.get<double>();
  return {};
}

// Only a whole number in range is a u32: a fraction, even 100.0, is the wrong
// type, while a negative or too large whole number is the wrong value.
Status read_u32(const OrderedJson& value, uint32_t& out, const std::string& path) {
  constexpr auto kMax = std::numeric_limits<uint32_t>::max();
  // The parser holds whole numbers from 0 up as unsigned, so 100 is accepted here, and 4294967296,
  // one above the limit, is refused before the cast could turn it into 0.
  if (value.is_number_unsigned()) {
    const auto n = value.get<OrderedJson::number_unsigned_t>();
    if (n > kMax) return error_at(path, "invalid value: " + describe(value) + ", expected u32");
    out = static_cast<uint32_t>(n);
    return {};
  }
  // Parsed text brings only negative numbers to this branch, which end in the error. A value built
  // in code may be signed and still not negative, and that one is accepted.
  if (value.is_number_integer()) {
    const auto n = value.get<OrderedJson::number_integer_t>();
    if (n < 0 || static_cast<uint64_t>(n) > kMax) {
      return error_at(path, "invalid value: " + describe(value) + ", expected u32");
    }
    out = static_cast<uint32_t>(n);
    return {};
  }
  return invalid_type(path, value, "u32");
}

// One member of a record: its key, whether the document must give it, and
// how its value is read into the record.
template <class T>
struct Field {
  std::string_view key;
  bool required;
  // A plain function pointer, so the lambdas in the tables cannot capture anything. `path` is
  // already the path of the member itself and serves only for error texts.
  Status (*read)(const OrderedJson& value, T& out, const std::string& path);
};

// Reads a record from an object. Members are visited in document order so
// that the first wrong value in the text is the one reported; keys the record
// does not know are skipped whatever they hold; missing required members are
// reported afterwards, the first one in declaration order.
template <class T>
Status read_record(const OrderedJson& value, T& out, const std::string& path,
                   std::string_view record_name, std::span<const Field<T>> fields) {
  if (!value.is_object()) return invalid_type(path, value, "struct " + std::string(record_name));
  const std::size_t N = fields.size();
  // Records by table index which members the document named. Being named is enough: a required
  // text given as null counts as seen and fails in its reader as a wrong type, not as a missing
  // field.
  std::vector<bool> seen(N, false);
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key != key) continue;
      seen[i] = true;
      // Returning here puts wrong values ahead of missing ones: a window with a text for `width`
      // and no `url` reports the width. `out` may be half filled at this point, so callers must
      // drop it on failure.
      if (auto status = fields[i].read(it.value(), out, child_path(path, key)); !status) {
        return status;
      }
      break;
    }
  }
  // Only required members are checked; an optional one that was not seen keeps whatever `out` held
  // on entry.
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) {
      return error_at(path, "missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return {};
}

// Field helpers: a captureless lambda per member keeps the tables below
// declarative while still converting to a plain function pointer.
#define KIVO_BOOL(T, name, required)                                                   \
  Field<T> {                                                                           \
    #name, required, [](const OrderedJson& v, T& o, const std::string& p) {            \
      return read_bool(v, o.name, p);                                                  \
    }                                                                                  \
  }
// In these macros `name` serves twice, as the JSON key and as the struct member to fill. Renaming
// a member therefore also renames the key that documents must use.
#define KIVO_TEXT(T, name, required)                                                   \
  Field<T> {                                                                           \
    #name, required, [](const OrderedJson& v, T& o, const std::string& p) {            \
      return read_string(v, o.name, p);                                                \
    }                                                                                  \
  }
#define KIVO_F64(T, name, required)                                                    \
  Field<T> {                                                                           \
    #name, required, [](const OrderedJson& v, T& o, const std::string& p) {            \
      return read_f64(v, o.name, p);                                                   \
    }                                                                                  \
  }

// Row order matters twice: it decides which missing member is reported first and the order that
// window_config_keys returns. serialize_window_config lists the same keys by hand, so a row added
// here needs a line there too, or the page will not see the setting.
const Field<WindowConfig> kWindowFields[] = {
    KIVO_TEXT(WindowConfig, url, true),
    KIVO_BOOL(WindowConfig, hide_title_bar, true),
    KIVO_BOOL(WindowConfig, transparent_title_bar, false),
    KIVO_BOOL(WindowConfig, hide_window_decorations, false),
    KIVO_BOOL(WindowConfig, fullscreen, true),
    KIVO_BOOL(WindowConfig, maximize, true),
    KIVO_F64(WindowConfig, width, true),
    KIVO_F64(WindowConfig, height, true),
    KIVO_BOOL(WindowConfig, resizable, true),
    KIVO_TEXT(WindowConfig, url_type, true),
    KIVO_BOOL(WindowConfig, always_on_top, true),
    KIVO_BOOL(WindowConfig, dark_mode, true),
    KIVO_BOOL(WindowConfig, disabled_web_shortcuts, true),
    KIVO_TEXT(WindowConfig, activation_shortcut, true),
    KIVO_BOOL(WindowConfig, hide_on_close, true),
    KIVO_BOOL(WindowConfig, incognito, true),
    KIVO_BOOL(WindowConfig, restore_last_url, false),
    KIVO_BOOL(WindowConfig, password_autosave, false),
    Field<WindowConfig>{"title", false,
                        [](const OrderedJson& v, WindowConfig& o, const std::string& p) {
                          return read_optional_string(v, o.title, p);
                        }},
    KIVO_BOOL(WindowConfig, enable_wasm, true),
    KIVO_BOOL(WindowConfig, new_window, false),
    KIVO_BOOL(WindowConfig, start_to_tray, true),
    KIVO_BOOL(WindowConfig, force_internal_navigation, false),
    KIVO_TEXT(WindowConfig, internal_url_regex, false),
    KIVO_BOOL(WindowConfig, enable_find, false),
    Field<WindowConfig>{"zoom", false,
                        [](const OrderedJson& v, WindowConfig& o, const std::string& p) {
                          return read_u32(v, o.zoom, p);
                        }},
    KIVO_F64(WindowConfig, min_width, false),
    KIVO_F64(WindowConfig, min_height, false),
    KIVO_BOOL(WindowConfig, ignore_certificate_errors, false),
};

// The value type picks the table at compile time: bool members are read as booleans, any other
// type as text. The keys for macos, linux and windows are all required, whichever platform the app
// runs on.
template <class V>
Status read_platform(const OrderedJson& value, PlatformSpecific<V>& out, const std::string& path) {
  using P = PlatformSpecific<V>;
  if constexpr (std::is_same_v<V, bool>) {
    static const Field<P> fields[] = {
        KIVO_BOOL(P, macos, true), KIVO_BOOL(P, linux, true), KIVO_BOOL(P, windows, true)};
    // P is named explicitly because the compiler cannot deduce the span parameter from a plain
    // array; with T given, the array converts.
    return read_record<P>(value, out, path, "PlatformSpecific", fields);
  } else {
    static const Field<P> fields[] = {
        KIVO_TEXT(P, macos, true), KIVO_TEXT(P, linux, true), KIVO_TEXT(P, windows, true)};
    return read_record<P>(value, out, path, "PlatformSpecific", fields);
  }
}

Status read_windows(const OrderedJson& value, std::vector<WindowConfig>& out,
                    const std::string& path) {
  if (!value.is_array()) return invalid_type(path, value, "a sequence");
  // The sequence replaces what `out` held. An empty sequence is accepted and leaves no windows.
  out.clear();
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A fresh record for each entry, so an optional key set in one window does not carry over to
    // the next.
    WindowConfig window;
    if (auto status = read_record<WindowConfig>(value[i], window, index_path(path, i),
                                                "WindowConfig", kWindowFields);
        !status) {
      return status;
    }
    out.push_back(std::move(window));
  }
  return {};
}

// The lambdas for "windows", "user_agent" and "system_tray" pass their value on to a nested
// read_record, so one walk over the top object reads the whole document and stops at the first
// wrong value at any depth.
const Field<KivoConfig> kConfigFields[] = {
    Field<KivoConfig>{"windows", true,
                      [](const OrderedJson& v, KivoConfig& o, const std::string& p) {
                        return read_windows(v, o.windows, p);
                      }},
    Field<KivoConfig>{"user_agent", true,
                      [](const OrderedJson& v, KivoConfig& o, const std::string& p) {
                        return read_platform(v, o.user_agent, p);
                      }},
    Field<KivoConfig>{"system_tray", true,
                      [](const OrderedJson& v, KivoConfig& o, const std::string& p) {
                        return read_platform(v, o.system_tray, p);
                      }},
    KIVO_TEXT(KivoConfig, system_tray_path, true),
    KIVO_TEXT(KivoConfig, proxy_url, true),
    KIVO_TEXT(KivoConfig, download_dir, false),
    KIVO_BOOL(KivoConfig, basic_auth, false),
    KIVO_BOOL(KivoConfig, multi_instance, false),
    KIVO_BOOL(KivoConfig, multi_window, false),
    KIVO_BOOL(KivoConfig, launch_at_login, false),
};

#undef KIVO_BOOL
#undef KIVO_TEXT
#undef KIVO_F64

// The nested "build" object of the metadata document; only its frontendDist
// matters to the app.
Status read_build(const OrderedJson& value, AppMetadata& out, const std::string& path) {
  // A null counts as an absent object here and leaves frontend_dist as it was; any other value
  // that is not an object is a type error.
  if (value.is_null()) return {};
  // The nested object has no struct of its own: its row writes straight into the outer
  // AppMetadata, while errors still name the full path "build.frontendDist".
  static const Field<AppMetadata> fields[] = {
      Field<AppMetadata>{"frontendDist", false,
                         [](const OrderedJson& v, AppMetadata& o, const std::string& p) {
                           return read_optional_string(v, o.frontend_dist, p);
                         }}};
  return read_record<AppMetadata>(value, out, path, "BuildConfig", fields);
}

// Keys such as "productName" differ from the members they fill, which the macros above cannot
// express, so the rows are written out. Only "identifier" must be present.
const Field<AppMetadata> kMetadataFields[] = {
    Field<AppMetadata>{"productName", false,
                       [](const OrderedJson& v, AppMetadata& o, const std::string& p) {
                         return read_optional_string(v, o.product_name, p);
                       }},
    Field<AppMetadata>{"identifier", true,
                       [](const OrderedJson& v, AppMetadata& o, const std::string& p) {
                         return read_string(v, o.identifier, p);
                       }},
    Field<AppMetadata>{"version", false,
                       [](const OrderedJson& v, AppMetadata& o, const std::string& p) {
                         return read_optional_string(v, o.version, p);
                       }},
    Field<AppMetadata>{"mainBinaryName", false,
                       [](const OrderedJson& v, AppMetadata& o, const std::string& p) {
                         return read_optional_string(v, o.main_binary_name, p);
                       }},
    Field<AppMetadata>{"build", false, read_build},
};

// Parses `text` strictly and reads it as the record described by `fields`;
// nothing thrown below this point leaves it.
template <class T>
Result<T> parse_record(std::string_view text, std::string_view record_name,
                       std::span<const Field<T>> fields) {
  try {
    auto document = parse_ordered_json_strict(text);
    if (!document) return fail(document.error());
    T out;
    // On failure the half-filled `out` is dropped here, so a caller gets a complete record or an
    // error.
    if (auto status = read_record<T>(*document, out, "", record_name, fields); !status) {
      return fail(status.error());
    }
    return out;
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("invalid document");
  }
}

}  // namespace

// The views point at the string literals in the table, so they stay valid for the whole run of the
// program.
std::vector<std::string_view> window_config_keys() {
  std::vector<std::string_view> keys;
  for (const Field<WindowConfig>& field : kWindowFields) keys.push_back(field.key);
  return keys;
}

bool WindowConfig::restores_last_url() const {
  // The setting alone is not enough: a "local" window or an incognito one answers false even with
  // restore_last_url set.
  return restore_last_url && url_type == "web" && !incognito;
}

// Checks JSON types and required keys, not meaning: a url_type of "ftp" parses without error, and
// check_url_type is the separate step that refuses it.
Result<KivoConfig> parse_kivo_config(std::string_view text) {
  return parse_record<KivoConfig>(text, "KivoConfig", kConfigFields);
}

Result<AppMetadata> parse_app_metadata(std::string_view text) {
  return parse_record<AppMetadata>(text, "AppMetadata", kMetadataFields);
}

Status check_url_type(const WindowConfig& window) {
  // The match is exact, so "Web" and an empty text are both refused.
  if (window.url_type == "web" || window.url_type == "local") return {};
  return fail("url_type must be 'web' or 'local', got '" + window.url_type + "'");
}

// OrderedJson keeps insertion order, so the keys come out in the order of the lines below. An
// empty result means failure, since a successful dump holds at least the braces.
std::string serialize_window_config(const WindowConfig& w) {
  try {
    OrderedJson j = OrderedJson::object();
    j["url"] = w.url;
    j["hide_title_bar"] = w.hide_title_bar;
    j["transparent_title_bar"] = w.transparent_title_bar;
    j["hide_window_decorations"] = w.hide_window_decorations;
    j["fullscreen"] = w.fullscreen;
    j["maximize"] = w.maximize;
    j["width"] = w.width;
    j["height"] = w.height;
    j["resizable"] = w.resizable;
    j["url_type"] = w.url_type;
    j["always_on_top"] = w.always_on_top;
    j["dark_mode"] = w.dark_mode;
    j["disabled_web_shortcuts"] = w.disabled_web_shortcuts;
    j["activation_shortcut"] = w.activation_shortcut;
    j["hide_on_close"] = w.hide_on_close;
    j["incognito"] = w.incognito;
    j["restore_last_url"] = w.restore_last_url;
    j["password_autosave"] = w.password_autosave;
    // An absent title is written as null instead of being left out, so the page finds the key in
    // either case, and read_optional_string reads the null back as absent.
    j["title"] = w.title ? OrderedJson(*w.title) : OrderedJson(nullptr);
    j["enable_wasm"] = w.enable_wasm;
    j["new_window"] = w.new_window;
    j["start_to_tray"] = w.start_to_tray;
    j["force_internal_navigation"] = w.force_internal_navigation;
    j["internal_url_regex"] = w.internal_url_regex;
    j["enable_find"] = w.enable_find;
    j["zoom"] = w.zoom;
    j["min_width"] = w.min_width;
    j["min_height"] = w.min_height;
    j["ignore_certificate_errors"] = w.ignore_certificate_errors;
    // The default strict handler throws on a text that is not UTF-8; such an
    // entry cannot have come from a parsed document, and refusing it is
    // better than handing the page a silently altered value.
    return j.dump();
  } catch (...) {
    return {};
  }
}

std::string page_config_script(const WindowConfig& window) {
  std::string json = serialize_window_config(window);
  // With an empty text the script would read "window.kivoConfig = ;", a syntax error that would
  // also stop the second assignment from running.
  if (json.empty()) json = "{}";
  return "window.kivoConfig = " + json + "; window.kivoNativeDownloads = true;";
}

}  // namespace kivo
