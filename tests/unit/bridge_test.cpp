// The bridge's message, its gate, its whole pipeline and the origins its
// scripts serve.
#include "core/bridge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/page_calls.h"
#include "fake_ports.h"

namespace kivo {
namespace {

// Every accepted row uses the token "t", which the loop checks for calls. Rows marked "*" accept
// any non-empty error text, so the wording of the JSON layer can change without breaking them.
TEST(BridgeMessage, Cases) {
  struct Case {
    const char* text;
    const char* expected;  // "call", "popup:true", "popup:false", an error text or "*"
  };
  // Missing and null args are both accepted, but a list or a string is not. A popup signal needs a
  // real boolean, so 1 is refused, and it may not carry a command as well. A repeated member or
  // text after the closing brace fails the whole message.
  const Case cases[] = {
      {R"({"token": "t", "cmd": "set_zoom", "args": {"percent": 90}})", "call"},
      {R"({"token": "t", "cmd": "c"})", "call"},
      {R"({"token": "t", "cmd": "c", "args": null})", "call"},
      {R"({"token": "t", "popup": true})", "popup:true"},
      {R"({"token": "t", "popup": false})", "popup:false"},
      {R"({"token": "t", "popup": 1})", "*"},
      {R"({"token": "t", "popup": true, "cmd": "c"})", "a popup signal carries no `cmd`"},
      {R"({"token": "t", "cmd": "c", "args": []})", "invalid args: expected a map"},
      {R"({"token": "t", "cmd": "c", "args": "x"})", "invalid args: expected a map"},
      {R"({"token": "t"})", "missing field `cmd`"},
      {R"({"cmd": "c"})", "missing field `token`"},
      {R"({"token": 5, "cmd": "c"})", "*"},
      {R"({"token": "t", "cmd": 5})", "*"},
      {R"({"token": "t", "cmd": "c", "cmd": "d"})", "*"},
      {R"({"token": "t", "cmd": "c"} x)", "*"},
      {R"(["t", "c"])", "*"},
      {"{", "*"},
      {"", "*"},
  };
  for (const Case& c : cases) {
    Result<BridgeMessage> message = parse_bridge_message(c.text);
    // As a string_view, the expectation is compared by its characters; comparing the const char*
    // with a literal would compare addresses.
    const std::string_view expected = c.expected;
    if (expected == "call") {
      ASSERT_TRUE(message.ok()) << c.text << ": " << message.error();
      EXPECT_EQ(message->token, "t");
      EXPECT_FALSE(message->popup.has_value()) << c.text;
      // Holds for the rows without args and with null too: both must arrive as an object, so that
      // a call can look up its arguments without a special case.
      EXPECT_TRUE(message->args.is_object()) << c.text;
    } else if (expected.starts_with("popup:")) {
      ASSERT_TRUE(message.ok()) << c.text << ": " << message.error();
      ASSERT_TRUE(message->popup.has_value());
      EXPECT_EQ(*message->popup, expected == "popup:true");
    } else {
      ASSERT_FALSE(message.ok()) << c.text;
      EXPECT_FALSE(message.error().empty());
      if (expected != "*") {
        EXPECT_EQ(message.error(), expected) << c.text;
      }
    }
  }
  // The table checks only the token and the shape of args, so this call checks that the command
  // name and the argument values arrive intact.
  Result<BridgeMessage> call =
      parse_bridge_message(R"({"token": "t", "cmd": "set_zoom", "args": {"percent": 90}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->name, "set_zoom");
  EXPECT_EQ(call->args, Json({{"percent", 90}}));
}

// The limit itself is still accepted; one byte more is not.
TEST(BridgeMessage, RefusesMoreThanOneMebibyteBeforeParsing) {
  // Head and tail enclose a JSON string, and each padding 'a' adds exactly one byte. The length
  // can thus be set to the byte while the text stays valid JSON.
  const std::string head = R"({"token": "t", "cmd": "c", "args": {"x": ")";
  const std::string tail = "\"}}";
  std::string fits = head + std::string(kMaxBridgeMessageBytes - head.size() - tail.size(), 'a') + tail;
  // Checks the padding arithmetic first, so that the next result really speaks about the limit.
  ASSERT_EQ(fits.size(), kMaxBridgeMessageBytes);
  EXPECT_TRUE(parse_bridge_message(fits).ok());
  // One byte more is refused even though the text would parse.
  std::string over = head + std::string(kMaxBridgeMessageBytes - head.size() - tail.size() + 1, 'a') + tail;
  Result<BridgeMessage> refused = parse_bridge_message(over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "bridge message larger than 1 MiB");
  // A huge text that is not even JSON gets the same answer, not a parser error.
  EXPECT_EQ(parse_bridge_message(std::string(3 * kMaxBridgeMessageBytes, '[')).error(),
            "bridge message larger than 1 MiB");
}

// Two tokens made one after the other must differ, and each needs at least 16 characters.
TEST(DocumentToken, FreshAndUnguessable) {
  const std::string a = new_document_token();
  const std::string b = new_document_token();
  EXPECT_GE(a.size(), 16u);
  EXPECT_NE(a, b);
}

// Grants two permissions to the main window and to the numbered ones. "allow-quit-app" is missing
// from it, and the gate's refused row for an ungranted permission depends on that.
constexpr const char* kZoomAndCloseCapability = R"({"identifier": "kivo-capability",
    "webviews": ["kivo", "kivo-*"], "permissions": ["allow-set-zoom", "window:allow-close"]})";

// The URL is pasted into the JSON text without escaping, so it must not contain quotes or
// backslashes. Parsing the document and building the rules go through the same functions as in the
// other tests, which turns the URL into an origin pattern. EXPECT is used because ASSERT only
// works in functions that return void.
AccessRules rules_for(const char* url, const char* capability = kZoomAndCloseCapability) {
  Result<KivoConfig> config = parse_kivo_config(std::string(R"({"windows": [{"url": ")") + url +
      R"(", "hide_title_bar": false, "fullscreen": false, "maximize": false, "width": 800,
         "height": 600, "resizable": true, "url_type": "web", "always_on_top": false,
         "dark_mode": false, "disabled_web_shortcuts": false, "activation_shortcut": "",
         "hide_on_close": false, "incognito": false, "enable_wasm": false,
         "start_to_tray": false}],
       "user_agent": {"macos": "", "linux": "", "windows": ""},
       "system_tray": {"macos": false, "linux": false, "windows": false},
       "system_tray_path": "", "proxy_url": ""})");
  EXPECT_TRUE(config.ok()) << config.error();
  Result<AccessRules> rules = build_access_rules(*config, capability);
  EXPECT_TRUE(rules.ok()) << rules.error();
  return std::move(rules).value();
}

// Related web views post to one handler: the token alone names the window
// whose document sent a message.
TEST(DocumentToken, NamesTheOneCommittedDocumentThatHoldsIt) {
  // The members are the document's token, its committed URL and whether it is the engine's error
  // page.
  const DocumentState main{"tok-main", "https://app.example/", false};
  const DocumentState popup{"tok-popup", "https://app.example/item", false};
  EXPECT_TRUE(holds_token(popup, "tok-popup"));
  EXPECT_FALSE(holds_token(main, "tok-popup")) << "the opener of the sending popup";
  EXPECT_FALSE(holds_token(main, "tok-mai")) << "a prefix";
  // Both sides are empty here, and a plain comparison would call them equal. The empty token must
  // match nothing, or a window without a document would take a message that carries no token.
  EXPECT_FALSE(holds_token({"", "", false}, "")) << "a window that has committed nothing";
}

// The gate needs three things at once: the message's token is the document's, the document is not
// an error page, and the rules grant the permission to this label and URL.
TEST(BridgeGate, DecidesOnTheCommittedDocumentAndItsToken) {
  const AccessRules rules = rules_for("https://app.example/start");
  // The path and fragment differ from the configured "/start", because the rules look at the
  // origin and not at the page.
  const DocumentState site{"tok-1", "https://app.example/inbox#3", false};
  BridgeMessage call;
  call.token = "tok-1";
  call.name = "set_zoom";
  struct Case {
    const char* what;
    std::string label;
    DocumentState document;
    std::string token;
    std::string permission;
    Gate expected;
  };
  // The refused rows take the granted first row and spoil part of it: the permission, the label,
  // the token or the document. A new rule of the gate is best covered by a row of that kind, so
  // that the refusal has one clear cause.
  const Case cases[] = {
      {"the committed document of the site", "kivo", site, "tok-1", "allow-set-zoom", Gate::Allow},
      {"a popup window of the site", "kivo-3", site, "tok-1", "window:allow-close", Gate::Allow},
      {"a permission nobody granted", "kivo", site, "tok-1", "allow-quit-app", Gate::Refuse},
      {"a web view no capability names", "other", site, "tok-1", "allow-set-zoom", Gate::Refuse},
      // A call of the previous document arrives after the next one committed.
      {"a stale token", "kivo", site, "tok-0", "allow-set-zoom", Gate::Refuse},
      {"no token", "kivo", site, "", "allow-set-zoom", Gate::Refuse},
      {"a token that is a prefix", "kivo", site, "tok-", "allow-set-zoom", Gate::Refuse},
      {"before any commit", "kivo", {"", "", false}, "", "allow-set-zoom", Gate::Refuse},
      {"a foreign document", "kivo", {"tok-1", "https://other.example/", false}, "tok-1",
       "allow-set-zoom", Gate::Refuse},
      {"a sub-domain", "kivo", {"tok-1", "https://x.app.example/", false}, "tok-1",
       "allow-set-zoom", Gate::Refuse},
      {"the engine's error page under the site's URL", "kivo",
       {"tok-1", "https://app.example/", true}, "tok-1", "allow-set-zoom", Gate::Refuse},
      {"the app's local content", "kivo", {"tok-1", "kivo://localhost/index.html", false}, "tok-1",
       "allow-set-zoom", Gate::Allow},
      {"about:blank", "kivo", {"tok-1", "about:blank", false}, "tok-1", "allow-set-zoom",
       Gate::Refuse},
  };
  for (const Case& c : cases) {
    // Only the token changes between rows. The permission is a separate argument, so the name
    // "set_zoom" in the message does not influence the result, even in the row that asks for
    // "window:allow-close".
    call.token = c.token;
    EXPECT_EQ(gate_call(rules, c.label, c.document, call, c.permission), c.expected) << c.what;
  }
  // The token and the document are the granted ones, so the gate refuses this message only because
  // it is a popup signal. Popup signals have a check of their own, which takes no permission but
  // still demands the current token and a page the rules serve.
  BridgeMessage popup;
  popup.token = "tok-1";
  popup.popup = true;
  EXPECT_EQ(gate_call(rules, "kivo", site, popup, "allow-set-zoom"), Gate::Refuse)
      << "a popup signal is no call";
  EXPECT_TRUE(accepts_popup_signal(rules, "kivo", site, popup));
  popup.token = "tok-0";
  EXPECT_FALSE(accepts_popup_signal(rules, "kivo", site, popup));
  popup.token = "tok-1";
  EXPECT_FALSE(accepts_popup_signal(rules, "kivo", {"tok-1", "https://other.example/", false}, popup));
  // The call still holds "tok-1" from the last table row, so it is refused for lacking the popup
  // member and not for a stale token. A row with another token added at the end of the table would
  // hide that.
  EXPECT_FALSE(accepts_popup_signal(rules, "kivo", site, call)) << "a call is no popup signal";
}

// One message through the app's whole bridge pipeline to the window "kivo"
// showing `document`, found by its token (or, with `any_token`, handed the
// message whatever its token says, so that the gate alone decides): the one
// answer ("null", a value, or "error: <text>"), what reached the ports, and
// the popup flag.
struct PipelineRun {
  // A failure is stored with the prefix "error: ", so one string comparison covers both outcomes.
  std::string answer;
  std::vector<std::string> events;
  bool popup_opening = false;
};

// Returns after the answer has been given: the reply must come during answer_bridge_message,
// because the run is read directly afterwards.
PipelineRun run_pipeline(const AccessRules& rules, const DocumentState& document,
                         std::string_view text, bool any_token = false) {
  testing_support::FakePorts ports;
  PipelineRun run;
  // Looks up the window for a token, as the app does with several windows; no result means that no
  // window holds it. The receiver refers to the local ports and to run.popup_opening, so what the
  // pipeline sets there is visible in the returned run. Both locals outlive the call that uses
  // them.
  const ReceiverOf receiver_of = [&](std::string_view token) -> std::optional<BridgeReceiver> {
    if (!any_token && !holds_token(document, token)) return std::nullopt;
    return BridgeReceiver{"kivo", document, CallContext{ports, ports, ports.state}, run.popup_opening};
  };
  // Counts the replies, because a page's call must be settled exactly once. A second reply would
  // overwrite the first unnoticed; instead the answer becomes, for example, "null (settled 2
  // times)" and no longer equals the expected text. A missing reply shows up as "settled 0 times".
  int replies = 0;
  answer_bridge_message(text, rules, receiver_of, [&](Result<Json> result) {
    ++replies;
    run.answer = result.ok() ? result->dump() : "error: " + result.error();
  });
  if (replies != 1) run.answer += " (settled " + std::to_string(replies) + " times)";
  run.events = ports.take_events();
  return run;
}

// Follows a message from its text to the ports. A refused call must leave no events, and an
// unknown token, a foreign document and a name without a row all get the same ACL text, so the
// page learns no more than that the call was refused.
TEST(BridgePipeline, OneAnswerFromTheMessageTextToTheCall) {
  // The rules grant set_zoom and window.close, and also a permission that
  // names no page call: a rule cannot make a call exist.
  const AccessRules rules = rules_for("https://app.example/", R"({"identifier": "kivo-capability",
      "webviews": ["kivo"], "permissions": ["allow-set-zoom", "window:allow-close",
      "allow-set-zooom"]})");
  const DocumentState site{"tok-1", "https://app.example/inbox", false};
  const DocumentState error_page{"tok-1", "https://app.example/inbox", true};
  const DocumentState foreign{"tok-1", "https://other.example/", false};
  const std::vector<std::string> none;
  struct Case {
    const char* what;
    DocumentState document;
    std::string text;
    // Set for the stale-token row: the lookup would already turn that token away, and the gate's
    // own check would never run.
    bool any_token;
    std::string answer;
    std::vector<std::string> events;
  };
  // In the first row 150 percent reaches the port as the factor 1.5, written with six decimals. A
  // call without "percent" passes the gate and fails in the argument check of its table row, so
  // its error differs from the ACL text. The message without a token fails earlier still, in the
  // parser.
  const Case cases[] = {
      {"a granted call", site, R"({"token": "tok-1", "cmd": "set_zoom", "args": {"percent": 150}})",
       false, "null", {"zoom kivo 1.500000"}},
      {"a platform operation by its row's permission", site,
       R"({"token": "tok-1", "cmd": "window.close"})", false, "null", {"close kivo"}},
      {"the row's own argument check", site, R"({"token": "tok-1", "cmd": "set_zoom"})", false,
       "error: invalid args `percent` for command `set_zoom`: missing field `percent`",
       none},
      {"a call nobody granted", site, R"({"token": "tok-1", "cmd": "quit_app"})", false,
       "error: Command quit_app not allowed by ACL", none},
      {"a name with no row, though its permission is granted", site,
       R"({"token": "tok-1", "cmd": "set_zooom"})", false,
       "error: Command set_zooom not allowed by ACL", none},
      {"a token no window holds", site, R"({"token": "tok-0", "cmd": "set_zoom", "args": {"percent": 150}})",
       false, "error: Command set_zoom not allowed by ACL", none},
      {"a stale token handed to the window", site,
       R"({"token": "tok-0", "cmd": "set_zoom", "args": {"percent": 150}})", true,
       "error: Command set_zoom not allowed by ACL", none},
      {"the engine's error page", error_page,
       R"({"token": "tok-1", "cmd": "set_zoom", "args": {"percent": 150}})", false,
       "error: Command set_zoom not allowed by ACL", none},
      {"a foreign document", foreign, R"({"token": "tok-1", "cmd": "set_zoom", "args": {"percent": 150}})",
       false, "error: Command set_zoom not allowed by ACL", none},
      {"no message", site, R"({"cmd": "set_zoom"})", false, "error: missing field `token`", none},
      {"a popup signal", site, R"({"token": "tok-1", "popup": true})", false, "null", none},
  };
  for (const Case& c : cases) {
    const PipelineRun run = run_pipeline(rules, c.document, c.text, c.any_token);
    EXPECT_EQ(run.answer, c.answer) << c.what;
    EXPECT_EQ(run.events, c.events) << c.what;
    // Only a message that mentions a popup may raise the flag. That the flag does rise is checked
    // separately below.
    EXPECT_FALSE(run.popup_opening && c.text.find("popup") == std::string::npos) << c.what;
  }

  // The popup flag moves only for the committed document of a served page.
  const std::string opening = R"({"token": "tok-1", "popup": true})";
  EXPECT_TRUE(run_pipeline(rules, site, opening).popup_opening);
  EXPECT_FALSE(run_pipeline(rules, foreign, opening).popup_opening);
  EXPECT_FALSE(run_pipeline(rules, error_page, opening).popup_opening);
  // The stale token is handed to the window on purpose, so the signal is turned down by the popup
  // check and not by the lookup. The answer is "null" as for an accepted signal; only the flag
  // shows the difference.
  const PipelineRun stale = run_pipeline(rules, site, R"({"token": "tok-0", "popup": true})", true);
  EXPECT_EQ(stale.answer, "null");
  EXPECT_FALSE(stale.popup_opening);
}

// The same windows give two lists with different precision. The origins keep the port 8080, while
// the URL patterns name only scheme and host, so a pattern also fits other ports of 127.0.0.1. In
// both lists the host is in lower case and the default port 443 is gone.
TEST(BridgeOrigins, ExactOriginsAndHostPatterns) {
  Result<KivoConfig> config = parse_kivo_config(R"({"windows": [
      {"url": "http://127.0.0.1:8080/app", "hide_title_bar": false, "fullscreen": false,
       "maximize": false, "width": 800, "height": 600, "resizable": true, "url_type": "web",
       "always_on_top": false, "dark_mode": false, "disabled_web_shortcuts": false,
       "activation_shortcut": "", "hide_on_close": false, "incognito": false,
       "enable_wasm": false, "start_to_tray": false},
      {"url": "https://App.Example:443/x", "hide_title_bar": false, "fullscreen": false,
       "maximize": false, "width": 800, "height": 600, "resizable": true, "url_type": "web",
       "always_on_top": false, "dark_mode": false, "disabled_web_shortcuts": false,
       "activation_shortcut": "", "hide_on_close": false, "incognito": false,
       "enable_wasm": false, "start_to_tray": false},
      {"url": "index.html", "hide_title_bar": false, "fullscreen": false,
       "maximize": false, "width": 800, "height": 600, "resizable": true, "url_type": "local",
       "always_on_top": false, "dark_mode": false, "disabled_web_shortcuts": false,
       "activation_shortcut": "", "hide_on_close": false, "incognito": false,
       "enable_wasm": false, "start_to_tray": false}],
    "user_agent": {"macos": "", "linux": "", "windows": ""},
    "system_tray": {"macos": false, "linux": false, "windows": false},
    "system_tray_path": "", "proxy_url": ""})");
  ASSERT_TRUE(config.ok()) << config.error();
  const BridgeOrigins origins = bridge_origins(*config);
  EXPECT_EQ(origins.origins, (std::vector<std::string>{"kivo://localhost", "http://127.0.0.1:8080",
                                                       "https://app.example"}));
  EXPECT_EQ(origins.url_patterns,
            (std::vector<std::string>{"kivo://localhost/*", "http://127.0.0.1/*",
                                      "https://app.example/*"}));
}

TEST(BridgeOrigins, AppDocuments) {
  const BridgeOrigins origins{{"kivo://localhost", "http://127.0.0.1:8080", "https://app.example"},
                              {}};
  struct Case {
    const char* url;
    bool app;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/app?x#y", true},
      {"https://APP.example:443/inbox", true},
      {"kivo://localhost/index.html", true},
      // Another port, scheme or host is another site's document.
      {"http://127.0.0.1:8081/app", false},
      {"http://app.example/", false},
      {"https://sub.app.example/", false},
      {"https://app.example.evil.test/", false},
      {"kivo://other/index.html", false},
      // Documents without an origin of their own.
      {"about:blank", false},
      {"data:text/html,<p>x", false},
      {"blob:https://app.example/0d4c", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_document(origins, c.url), c.app) << c.url;
}

// The page's half of the bridge names the platform operations it offers;
// each must be a row of the page-call table, and every operation row must
// be offered there, so that a call cannot exist on one side only.
TEST(BridgeScript, NamesItsOperationsAsTheTableDoes) {
  // Read from the source tree at run time, so a change to the script is tested without a rebuild.
  std::ifstream file(std::string(KIVO_SOURCE_DIR) + "/scripts/bridge.js");
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  std::set<std::string> sent;
  // Finds the name in calls such as call('set_zoom'. It must be a literal in single quotes
  // directly after the bracket, made of letters, underscores and dots. A name passed through a
  // variable, in double quotes or with a digit is not found.
  const std::regex named(R"(\b(?:call|operation)\('([A-Za-z_.]+)')");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), named); it != std::sregex_iterator();
       ++it) {
    sent.insert((*it)[1]);
  }
  // If the script's style changed so that nothing matched, the first loop would pass without
  // checking a single name.
  ASSERT_FALSE(sent.empty());
  for (const std::string& name : sent) EXPECT_NE(find_page_call(name), nullptr) << name;
  for (const PageCall& call : page_calls()) {
    // Only names with a dot, such as window.close, are platform operations that the script must
    // offer. Names without one, such as set_zoom, may be absent from the script, but if it does
    // use them they still have to be in the table.
    if (call.name.find('.') != std::string_view::npos) {
      EXPECT_TRUE(sent.count(std::string(call.name))) << call.name << " is not offered by bridge.js";
    }
  }
}

// The shipped capability document grants every page call of the table.
TEST(BridgeScript, TheShippedCapabilityGrantsEveryPageCall) {
  std::ifstream file(std::string(KIVO_SOURCE_DIR) + "/config/capability.json");
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  Result<Capability> capability = parse_capability(text.str());
  ASSERT_TRUE(capability.ok()) << capability.error();
  // The document is added directly, without a configuration, so no site origins take part. The
  // label and the local page stay fixed, which leaves the permission as the only thing that varies
  // in the loop.
  AccessRules rules;
  rules.add(std::move(capability).value());
  const Result<Url> local = Url::parse("kivo://localhost/index.html");
  for (const PageCall& call : page_calls()) {
    // The permission is taken from the call's own row. A new row in the table therefore also needs
    // its permission in config/capability.json, or the shipped app would refuse the call.
    EXPECT_TRUE(rules.allows("kivo", *local, call.permission)) << call.name;
  }
}

}  // namespace
}  // namespace kivo
