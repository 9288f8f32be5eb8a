/*
 * Checks the configuration parser, the window serialisation, the app metadata parser and the
 * strict JSON layer beneath them, mostly through tables of input text and expected error.
 * Configuration texts are built from one minimal valid document, and a case states only how it
 * differs from that. The rejection table is a parameterised suite whose cases fail under their own
 * names, while the other tables are loops inside one test. Further tests read the real files under
 * the source tree and a folder of JSON samples, so they depend on paths the build supplies as
 * macros.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace kivo {
namespace {

// Binary mode hands the bytes to the parser unchanged. A file that cannot be opened gives an empty
// string, so a wrong path shows up in the caller as a failed parse, not as an open error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

using Members = std::vector<std::pair<std::string, std::string>>;

// Writes an object from `base` with `changes` applied: a change replaces the
// first base member of its key that no earlier change replaced (an empty
// value drops it), and every other change is appended, so listing one key
// twice yields a duplicate.
std::string object(const Members& base, const Members& changes) {
  // One flag per change, so that a change which already replaced a base member is not appended
  // again in the second loop.
  std::vector<bool> used(changes.size(), false);
  Members members;
  for (const auto& [key, value] : base) {
    std::string v = value;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      // With two changes for `proxy_url`, the base member takes the first one and the loop breaks.
      // The second stays unused and is appended, which gives the duplicate key.
      if (!used[i] && changes[i].first == key) {
        used[i] = true;
        v = changes[i].second;
        break;
      }
    }
    members.emplace_back(key, v);
  }
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!used[i]) members.push_back(changes[i]);
  }
  std::string out;
  for (const auto& [key, value] : members) {
    // The value is JSON text, so an empty C++ string means that the member is left out. An empty
    // JSON string has to be written with its two quotes, as `activation_shortcut` does.
    if (value.empty()) continue;
    // The comma depends on what has been written so far and not on the index, because the first
    // members may have been dropped. Without `windows`, the text starts at `user_agent` with no
    // comma before it.
    out += (out.empty() ? "\"" : ",\n\"") + key + "\": " + value;
  }
  return "{" + out + "}";
}

// The sixteen members a window entry must have.
const Members kRequiredWindowMembers = {
    {"url", R"("https://example.com/")"},
    {"hide_title_bar", "false"},
    {"fullscreen", "false"},
    {"maximize", "false"},
    {"width", "1440"},
    {"height", "900"},
    {"resizable", "true"},
    {"url_type", R"("web")"},
    {"always_on_top", "false"},
    {"dark_mode", "false"},
    {"disabled_web_shortcuts", "false"},
    {"activation_shortcut", R"("")"},
    {"hide_on_close", "false"},
    {"incognito", "false"},
    {"enable_wasm", "false"},
    {"start_to_tray", "false"},
};

// A smallest valid configuration with changes to its window entry and to its
// top-level object.
std::string document(const Members& window = {}, const Members& top = {}) {
  // A change to `windows` in `top` replaces the whole array, so any `window` changes passed in the
  // same call are lost. Tests therefore use one argument or the other for that part.
  return object({{"windows", "[" + object(kRequiredWindowMembers, window) + "]"},
                 {"user_agent", R"({"macos": "m", "linux": "l", "windows": "w"})"},
                 {"system_tray", R"({"macos": false, "linux": true, "windows": false})"},
                 {"system_tray_path", R"("tray.png")"},
                 {"proxy_url", R"("")"}},
                top);
}

// The name becomes part of the test's name, so it must be unique in the table and hold only ASCII
// letters, digits and underscores.
struct RejectCase {
  std::string name;
  std::string text;
  std::string error;   // text the error must contain
  bool exact = false;  // the error text must be exactly `error`
};

// Holds no state of its own; it exists to carry the parameter to the test body.
class ConfigRejects : public testing::TestWithParam<RejectCase> {};

// The error is read only after the parse is known to have failed. Exact cases also pin the path in
// front of the message, such as `windows[0].zoom: `, which a substring search would let change
// unnoticed.
TEST_P(ConfigRejects, WithDescriptiveError) {
  const auto& c = GetParam();
  auto config = parse_kivo_config(c.text);
  ASSERT_FALSE(config.ok()) << c.text;
  if (c.exact) {
    EXPECT_EQ(config.error(), c.error);
  } else {
    EXPECT_NE(config.error().find(c.error), std::string::npos) << config.error();
  }
}

// Gives the hand-written cases followed by one generated case for each required key. In the zoom
// rows, 4294967296 is one more than the largest 32-bit unsigned value, and 100.0 is refused
// although it is a whole number, because the type of the literal counts. The misspelt key is
// itself skipped as unknown, so the error names the key that is missing instead.
std::vector<RejectCase> reject_cases() {
  std::vector<RejectCase> cases = {
      {"DuplicateTopLevelKey", document({}, {{"proxy_url", R"("")"}, {"proxy_url", R"("")"}}),
       "duplicate field `proxy_url`"},
      {"DuplicateWindowKey", document({{"zoom", "100"}, {"zoom", "100"}}),
       "duplicate field `zoom`"},
      {"DuplicatePlatformKey",
       document({}, {{"system_tray",
                      R"({"macos": false, "linux": true, "windows": false, "linux": true})"}}),
       "duplicate field `linux`"},
      {"DuplicateKeyInSkippedValue", document({}, {{"inject", R"({"a": 1, "a": 2})"}}),
       "duplicate field `a`"},
      {"MisspeltRequiredKey", document({{"start_to_tray", ""}, {"start_to_tay", "false"}}),
       "windows[0]: missing field `start_to_tray`", true},
      {"MissingPlatformMember", document({}, {{"user_agent", R"({"macos": "m", "linux": "l"})"}}),
       "user_agent: missing field `windows`", true},
      {"StringForBoolean", document({}, {{"multi_window", R"("x")"}}),
       "multi_window: invalid type: string \"x\", expected a boolean", true},
      {"NullForBoolean", document({{"enable_find", "null"}}),
       "windows[0].enable_find: invalid type: null, expected a boolean", true},
      {"NumberForText", document({}, {{"download_dir", "5"}}),
       "invalid type: integer `5`, expected a string"},
      {"BooleanForTitle", document({{"title", "true"}}),
       "invalid type: boolean `true`, expected a string"},
      {"TextForSize", document({{"min_width", R"("800")"}}),
       "invalid type: string \"800\", expected f64"},
      {"FractionalZoom", document({{"zoom", "1.5"}}),
       "windows[0].zoom: invalid type: floating point `1.5`, expected u32", true},
      {"WholeFloatZoom", document({{"zoom", "100.0"}}),
       "invalid type: floating point `100.0`, expected u32"},
      {"NegativeZoom", document({{"zoom", "-1"}}), "invalid value: integer `-1`, expected u32"},
      {"ZoomBeyond32Bits", document({{"zoom", "4294967296"}}),
       "invalid value: integer `4294967296`, expected u32"},
      {"MapForWindows", document({}, {{"windows", "{}"}}),
       "windows: invalid type: map, expected a sequence", true},
      {"NumberForWindowEntry", document({}, {{"windows", "[5]"}}),
       "windows[0]: invalid type: integer `5`, expected struct WindowConfig", true},
      {"TextForPlatformSpecific", document({}, {{"user_agent", R"("ua")"}}),
       "user_agent: invalid type: string \"ua\", expected struct PlatformSpecific", true},
      {"TopLevelArray", "[]", "invalid type: sequence, expected struct KivoConfig", true},
      {"TopLevelNull", "null", "invalid type: null, expected struct KivoConfig", true},
      {"TrailingObject", document() + "{}", "expected end of input"},
      {"TrailingComma", document() + ",", "expected end of input"},
      {"Empty", "", "unexpected end of input"},
      {"Comment", "// note\n" + document(), "parse error"},
  };
  // An empty value drops one required key at a time, giving sixteen cases. A key added to the list
  // of required members is covered here without further work.
  for (const auto& [key, value] : kRequiredWindowMembers) {
    cases.push_back({"Missing_" + key, document({{key, ""}}),
                     "windows[0]: missing field `" + key + "`", true});
  }
  // These keys sit at the top level, so the expected message has no path in front, unlike the
  // `windows[0]: ` of the window keys.
  for (const char* key : {"windows", "user_agent", "system_tray", "system_tray_path", "proxy_url"}) {
    cases.push_back({std::string("Missing_") + key, document({}, {{key, ""}}),
                     std::string("missing field `") + key + "`", true});
  }
  return cases;
}

// Uses the case's name instead of an index, so a single row can be run with a filter such as
// Parse/ConfigRejects.WithDescriptiveError/Missing_url.
INSTANTIATE_TEST_SUITE_P(Parse, ConfigRejects, testing::ValuesIn(reject_cases()),
                         [](const auto& info) { return info.param.name; });

// Unknown keys are skipped whatever type they hold, at each level. Key names are case-sensitive:
// `Zoom` holding an array passes because it is not `zoom`, and the `zoom` inside `unknown` is not
// checked as a window member. A null title counts as no title, and the window list may be empty.
TEST(ConfigParse, AcceptsWhatTheRulesAllow) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TrailingWhiteSpace", document() + " \n\t\r "},
      {"NullTitle", document({{"title", "null"}})},
      {"UnknownKeysEverywhere",
       document({{"unknown", R"({"zoom": "x"})"}, {"Zoom", R"([1, {"url": 5}])"}},
                {{"inject", "[]"},
                 {"extra", "null"},
                 {"windows_", "1"},
                 {"user_agent", R"({"macos": "m", "linux": "l", "windows": "w", "freebsd": 7})"}})},
      {"EmptyWindowList", document({}, {{"windows", "[]"}})},
  };
  for (const auto& [name, text] : cases) {
    auto config = parse_kivo_config(text);
    // A non-fatal check, so one refused document does not hide the results of the rows after it.
    EXPECT_TRUE(config.ok()) << name << ": " << (config.ok() ? "" : config.error());
  }
}

// The minimal document leaves out the thirteen optional window members and the optional top-level
// ones, so the values seen here come from the defaults. Only `restore_last_url` and `zoom` default
// to something other than false, zero, empty or absent.
TEST(ConfigParse, AppliesDefaults) {
  auto config = parse_kivo_config(document());
  ASSERT_TRUE(config.ok()) << config.error();
  // With an empty list `at` throws and fails the test, where an index would read past the end.
  const WindowConfig& w = config->windows.at(0);
  EXPECT_FALSE(w.transparent_title_bar);
  EXPECT_FALSE(w.hide_window_decorations);
  EXPECT_TRUE(w.restore_last_url);
  EXPECT_FALSE(w.password_autosave);
  EXPECT_FALSE(w.title.has_value());
  EXPECT_FALSE(w.new_window);
  EXPECT_FALSE(w.force_internal_navigation);
  EXPECT_EQ(w.internal_url_regex, "");
  EXPECT_FALSE(w.enable_find);
  EXPECT_EQ(w.zoom, 100u);
  EXPECT_EQ(w.min_width, 0);
  EXPECT_EQ(w.min_height, 0);
  EXPECT_FALSE(w.ignore_certificate_errors);
  EXPECT_EQ(config->download_dir, "");
  EXPECT_FALSE(config->basic_auth);
  EXPECT_FALSE(config->multi_instance);
  EXPECT_FALSE(config->multi_window);
  EXPECT_FALSE(config->launch_at_login);
}

// Parsing neither trims, changes case nor checks ranges: the spaces around the address survive, a
// negative height is taken, and `Web` passes here although `check_url_type` refuses it. The zoom
// is the largest value that fits 32 bits.
TEST(ConfigParse, KeepsValuesAsWritten) {
  auto config = parse_kivo_config(document({{"url", R"(" https://x.test/ ")"},
                                            {"url_type", R"("Web")"},
                                            {"width", "1440.5"},
                                            {"height", "-1e2"},
                                            {"title", R"(" T\u00e9 ")"},
                                            {"zoom", "4294967295"},
                                            {"restore_last_url", "false"}}));
  ASSERT_TRUE(config.ok()) << config.error();
  const WindowConfig& w = config->windows.at(0);
  EXPECT_EQ(w.url, " https://x.test/ ");
  EXPECT_EQ(w.url_type, "Web");
  EXPECT_EQ(w.width, 1440.5);
  EXPECT_EQ(w.height, -100);
  EXPECT_EQ(w.title, " T\xC3\xA9 ");
  EXPECT_EQ(w.zoom, 4294967295u);
  EXPECT_FALSE(w.restore_last_url);
}

// Pins the values in the repository's own configuration file, so an edit to that file has to be
// matched here.
TEST(ConfigParse, EmbeddedDocument) {
  auto config = parse_kivo_config(read_file(KIVO_SOURCE_DIR "/config/kivo.json"));
  ASSERT_TRUE(config.ok()) << config.error();
  ASSERT_EQ(config->windows.size(), 1u);
  const WindowConfig& w = config->windows[0];
  EXPECT_EQ(w.url, "https://chat.orvanta.app/");
  EXPECT_EQ(w.url_type, "web");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.new_window);
  EXPECT_TRUE(w.restores_last_url());
  EXPECT_EQ(w.zoom, 100u);
  // `current()` picks the member for the platform of the build. The expected text is the Linux
  // one, so this check holds for a Linux build.
  EXPECT_EQ(config->user_agent.current(),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/26.0 Safari/605.1.15");
  EXPECT_TRUE(config->system_tray.current());
  EXPECT_FALSE(config->system_tray.macos);
  EXPECT_EQ(config->system_tray_path, "png/orvanta_dudu_256.ico");
  EXPECT_EQ(config->proxy_url, "");
  EXPECT_FALSE(config->launch_at_login);
  // Parsing accepts any text as `url_type`, so the file's value needs this separate check.
  EXPECT_TRUE(check_url_type(w).ok());
}

// The parser's table and the page-config serialisation name the same 29
// keys in the same order, so that neither can drop or add a key alone.
TEST(ConfigParse, ParserAndSerialisationAgreeOnTheKeys) {
  const std::vector<std::string_view> keys = window_config_keys();
  ASSERT_EQ(keys.size(), 29u);
  // The ordered parser keeps the members as they were written. One that sorts keys would make the
  // comparison by position below meaningless.
  const auto serialised = parse_ordered_json_strict(serialize_window_config(WindowConfig{}));
  ASSERT_TRUE(serialised.ok());
  std::vector<std::string> written;
  for (auto it = serialised->begin(); it != serialised->end(); ++it) written.push_back(it.key());
  // Fatal on purpose: the loop below indexes both lists with one counter and would run out of
  // bounds if their lengths differed.
  ASSERT_EQ(written.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    // Two lists could agree on an empty name, so this is checked apart from the comparison.
    EXPECT_FALSE(keys[i].empty()) << i;
    EXPECT_EQ(written[i], keys[i]) << i;
  }
}

// Separates two rules. `check_url_type` accepts exactly `web` and `local`, while the last address
// is restored only for `web`, with the flag set and outside incognito mode. `local` is thus a
// valid type that restores nothing, and `Web` or ` web` fails both, as there is no trimming or
// case folding.
TEST(ConfigRules, UrlTypeAndLastUrlRestoration) {
  struct Case {
    std::string url_type;
    bool incognito;
    bool restore_last_url;
    bool type_ok;
    bool restores;
  };
  const std::vector<Case> cases = {
      {"web", false, true, true, true},     {"local", false, true, true, false},
      {"web", true, true, true, false},     {"web", false, false, true, false},
      {"Web", false, true, false, false},   {" web", false, true, false, false},
      {"", false, true, false, false},
  };
  for (const auto& c : cases) {
    WindowConfig w;
    w.url_type = c.url_type;
    w.incognito = c.incognito;
    w.restore_last_url = c.restore_last_url;
    auto status = check_url_type(w);
    EXPECT_EQ(status.ok(), c.type_ok) << c.url_type;
    if (!status.ok()) {
      // The message quotes the value between single quotes, so an empty type is still visible as
      // ''.
      EXPECT_EQ(status.error(), "url_type must be 'web' or 'local', got '" + c.url_type + "'");
    }
    EXPECT_EQ(w.restores_last_url(), c.restores) << c.url_type;
  }
}

// The serialised form of the minimal document's window. Sizes are written as floating point
// (1440.0) and zoom as an integer (100), and a missing title is written as null, so that each key
// is present.
constexpr const char* kDefaultSerialisation =
    R"({"url":"https://example.com/","hide_title_bar":false,"transparent_title_bar":false,)"
    R"("hide_window_decorations":false,"fullscreen":false,"maximize":false,"width":1440.0,)"
    R"("height":900.0,"resizable":true,"url_type":"web","always_on_top":false,"dark_mode":false,)"
    R"("disabled_web_shortcuts":false,"activation_shortcut":"","hide_on_close":false,)"
    R"("incognito":false,"restore_last_url":true,"password_autosave":false,"title":null,)"
    R"("enable_wasm":false,"new_window":false,"start_to_tray":false,)"
    R"("force_internal_navigation":false,"internal_url_regex":"","enable_find":false,"zoom":100,)"
    R"("min_width":0.0,"min_height":0.0,"ignore_certificate_errors":false})";

TEST(ConfigSerialisation, AllKeysInDeclarationOrder) {
  auto config = parse_kivo_config(document());
  ASSERT_TRUE(config.ok()) << config.error();
  // A copy, because the title and zoom are changed further down.
  WindowConfig w = config->windows.at(0);
  EXPECT_EQ(serialize_window_config(w), kDefaultSerialisation);
  EXPECT_EQ(page_config_script(w), std::string("window.kivoConfig = ") + kDefaultSerialisation +
                                       "; window.kivoNativeDownloads = true;");

  // A quote and a line break must be escaped to survive the round trip; written raw, they would
  // break both the JSON and the script that embeds it.
  w.title = "Say \"hi\"\n";
  w.zoom = 125;
  auto round_trip = parse_ordered_json_strict(serialize_window_config(w));
  ASSERT_TRUE(round_trip.ok()) << round_trip.error();
  ASSERT_EQ(round_trip->size(), 29u);
  EXPECT_EQ((*round_trip)["title"], "Say \"hi\"\n");
  // Number types are checked on the parsed text: 125 must come back as an unsigned integer, and a
  // minimum width of zero as floating point, which means it was written as 0.0 and not 0.
  EXPECT_TRUE((*round_trip)["zoom"].is_number_unsigned());
  EXPECT_TRUE((*round_trip)["min_width"].is_number_float());
  // The order of the keys is the order of the members of the record.
  std::vector<std::string> keys;
  for (const auto& item : round_trip->items()) keys.push_back(item.key());
  EXPECT_EQ(keys[0], "url");
  EXPECT_EQ(keys[18], "title");
  EXPECT_EQ(keys[28], "ignore_certificate_errors");
}

// The byte FF cannot occur in UTF-8, so the entry has no JSON form and serialises to an empty
// string. The script then has to put {} in its place: an assignment with nothing after the equals
// sign is a syntax error, and the downloads flag set in the same script would be lost with it.
TEST(ConfigSerialisation, UnwritableEntryFallsBackToEmptyObject) {
  WindowConfig w;
  w.url = "\xFF";
  EXPECT_EQ(serialize_window_config(w), "");
  EXPECT_EQ(page_config_script(w), "window.kivoConfig = {}; window.kivoNativeDownloads = true;");
}

// Pins the repository's metadata file in the same way. `frontend_dist` is read from `frontendDist`
// inside the `build` object, as the error paths in the next test show.
TEST(AppMetadata, EmbeddedDocument) {
  auto meta = parse_app_metadata(read_file(KIVO_SOURCE_DIR "/config/app.json"));
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(meta->identifier, "com.kivo.a362349");
  EXPECT_EQ(meta->product_name, "Orvanta Zozu");
  EXPECT_EQ(meta->version, "1.0.0");
  EXPECT_EQ(meta->main_binary_name, "kivo-orvantachat");
  EXPECT_EQ(meta->frontend_dist, "../dist");
}

// Only `identifier` is required. A null version counts as absent and an unknown `devUrl` of any
// type is skipped, but a known key with the wrong type is refused with its full path, such as
// `build.frontendDist`. The stray x after the object is a parse error, because it starts no JSON
// token.
TEST(AppMetadata, Rules) {
  struct Case {
    std::string text;
    std::string error;  // empty when the document is valid
  };
  const std::vector<Case> cases = {
      {R"({"identifier": "a.b"})", ""},
      {R"({"identifier": "a.b", "build": {"devUrl": 1}, "version": null, "x": [1]})", ""},
      {R"({"productName": "P"})", "missing field `identifier`"},
      {R"({"identifier": 5})", "identifier: invalid type: integer `5`, expected a string"},
      {R"({"identifier": "a", "version": 1.5})",
       "version: invalid type: floating point `1.5`, expected a string"},
      {R"({"identifier": "a", "build": []})", "build: invalid type: sequence, expected"},
      {R"({"identifier": "a", "build": {"frontendDist": true}})",
       "build.frontendDist: invalid type: boolean `true`, expected a string"},
      {R"({"identifier": "a", "identifier": "b"})", "duplicate field `identifier`"},
      {R"({"identifier": "a"} x)", "parse error"},
      {R"("a.b")", "invalid type: string \"a.b\", expected struct AppMetadata"},
  };
  for (const auto& c : cases) {
    auto meta = parse_app_metadata(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(meta.ok()) << c.text << ": " << (meta.ok() ? "" : meta.error());
    } else {
      ASSERT_FALSE(meta.ok()) << c.text;
      EXPECT_NE(meta.error().find(c.error), std::string::npos) << meta.error();
    }
  }
  // The table only shows that this text parses; here the optional members must also be left
  // without a value. If one of them is set, the whole condition turns true and the check fails.
  auto minimal = parse_app_metadata(R"({"identifier": "a.b"})");
  ASSERT_TRUE(minimal.ok());
  EXPECT_FALSE(minimal->product_name || minimal->version || minimal->main_binary_name ||
               minimal->frontend_dist);
}

// The strict JSON layer against JSONTestSuite: every y_ document parses
// except the two with a repeated key, which this layer refuses on purpose;
// no n_ document parses; i_ documents may go either way but must not crash.
TEST(StrictJson, ConformsToTestSuite) {
  const std::filesystem::path folder =
      std::filesystem::path(KIVO_TESTDATA) / "json" / "test_parsing";
  // Stops here with the path in the message; the directory iterator below would throw on a missing
  // folder.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string text = read_file(entry.path());
    const bool parsed = parse_json_strict(text).ok();
    // Both parsers must give the same verdict on each document, including the i_ ones, for which
    // no particular verdict is expected.
    EXPECT_EQ(parse_ordered_json_strict(text).ok(), parsed) << name;
    // Must come before the plain y_ test, since these names start with y_ too and would otherwise
    // be expected to parse.
    if (name.starts_with("y_object_duplicated_key")) {
      EXPECT_FALSE(parsed) << name;
    } else if (name.starts_with("y_")) {
      EXPECT_TRUE(parsed) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(parsed) << name;
    }
    ++checked;
  }
  // Without a lower bound, an empty or half-copied folder would pass with nothing checked.
  EXPECT_GT(checked, 300);
}

// Duplicates are counted per object, so two array elements may both have `a`, and names differing
// in case are distinct. Nesting is accepted up to 512 levels and refused at 513. The 100000 open
// brackets must hit that limit and not exhaust the stack. A form feed and a NUL byte are not JSON
// white space; the NUL row gives its length of 4, as the string would otherwise end before that
// byte.
TEST(StrictJson, ErrorsAndLimits) {
  struct Case {
    std::string text;
    std::string error;  // empty when the text is valid
  };
  const std::vector<Case> cases = {
      {R"({"a": {"b": 1, "b": 1}})", "duplicate field `b`"},
      {R"([{"a": 1}, {"a": 1}])", ""},
      {R"({"a": 1, "A": 1})", ""},
      {std::string(512, '[') + std::string(512, ']'), ""},
      {std::string(513, '[') + std::string(513, ']'), "recursion limit exceeded"},
      {std::string(100000, '['), "recursion limit exceeded"},
      {"[1] \t\r\n", ""},
      {"[1] [2]", "expected end of input"},
      {"[1]\f", "parse error"},
      {std::string("[1]\0", 4), "parse error"},
  };
  for (const auto& c : cases) {
    auto json = parse_json_strict(c.text);
    if (c.error.empty()) {
      // Only the first 40 characters are printed, because one row is 100000 characters long.
      EXPECT_TRUE(json.ok()) << c.text.substr(0, 40) << ": " << (json.ok() ? "" : json.error());
    } else {
      ASSERT_FALSE(json.ok()) << c.text.substr(0, 40);
      EXPECT_NE(json.error().find(c.error), std::string::npos) << json.error();
      // Messages must not carry the JSON library's own exception prefix.
      EXPECT_EQ(json.error().find("json.exception"), std::string::npos) << json.error();
    }
  }
}

// These descriptions are the first half of the type errors expected above. A whole floating point
// value keeps its .0, which tells 100.0 from the integer 100, and strings are shown with JSON
// escapes, so x"y appears with a backslash before the inner quote.
TEST(StrictJson, DescribesValues) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(5), "integer `5`"},
      {Json(-5), "integer `-5`"},
      {Json(2.5), "floating point `2.5`"},
      {Json(100.0), "floating point `100.0`"},
      {Json("x\"y"), "string \"x\\\"y\""},
      {Json(true), "boolean `true`"},
      {Json(nullptr), "null"},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_json_value(value), text);
}

}  // namespace
}  // namespace kivo
