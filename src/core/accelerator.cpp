/*
 * Turns shortcut text into modifier bits and a keysym name, builds the error lines for a shortcut
 * that fails, and decides which triggers act. parse_accelerator() trims the text and picks one of
 * two parsers by the first character. Each parser gathers modifiers and resolves the key with its
 * own tables, then hands both to finish(), which applies the checks the two forms share. Parse
 * errors come back as Result values that hold just the reason, and the line builders wrap such a
 * reason for output. ShortcutDebounce is separate from parsing and keeps its state under a mutex.
 */
#include "core/accelerator.h"

#include <vector>

namespace kivo {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Drops spaces and tabs only, and returns a view into the caller's buffer, so the result lasts no
// longer than that buffer.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A check of form, not of existence: "Foo_1" passes here and is refused only if the KeyNameCheck
// used in finish() rejects it.
bool is_keysym_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

// The keysym names of the punctuation keys a user may type as they are.
std::string_view punctuation_keysym(char c) {
  switch (c) {
    case ',': return "comma";
    case '.': return "period";
    case '/': return "slash";
    case '\\': return "backslash";
    case ';': return "semicolon";
    case '\'': return "apostrophe";
    case '`': return "grave";
    case '[': return "bracketleft";
    case ']': return "bracketright";
    case '-': return "minus";
    case '=': return "equal";
    case '+': return "plus";
    default: return {};
  }
}

// plus_form_key() compares `name` with an already folded name, so an entry with a capital in
// `name` would never match.
struct NamedKey {
  std::string_view name;    // lower case
  std::string_view keysym;
};
constexpr NamedKey kNamedKeys[] = {
    {"space", "space"},         {"enter", "Return"},        {"return", "Return"},
    {"tab", "Tab"},             {"escape", "Escape"},       {"esc", "Escape"},
    {"backspace", "BackSpace"}, {"delete", "Delete"},       {"del", "Delete"},
    {"insert", "Insert"},       {"ins", "Insert"},          {"home", "Home"},
    {"end", "End"},             {"pageup", "Page_Up"},      {"pagedown", "Page_Down"},
    {"up", "Up"},               {"down", "Down"},           {"left", "Left"},
    {"right", "Right"},         {"arrowup", "Up"},          {"arrowdown", "Down"},
    {"arrowleft", "Left"},      {"arrowright", "Right"},    {"printscreen", "Print"},
    {"print", "Print"},         {"pause", "Pause"},         {"plus", "plus"},
    {"minus", "minus"},         {"comma", "comma"},         {"period", "period"},
    {"slash", "slash"},         {"backslash", "backslash"}, {"semicolon", "semicolon"},
    {"quote", "apostrophe"},    {"backquote", "grave"},     {"bracketleft", "bracketleft"},
    {"bracketright", "bracketright"}, {"equal", "equal"},
};

// F1 to F24 in any letter case.
std::string function_key(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || (name[0] != 'F' && name[0] != 'f')) return {};
  int number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return {};
    number = number * 10 + (c - '0');
  }
  // Refuses a leading zero, so "F05" fails although its number is 5. plus_form_key() then goes on
  // to its other rules, where is_keysym_name() lets "F05" through as a plain name.
  if (name[1] == '0' || number < 1 || number > 24) return {};
  return "F" + std::to_string(number);
}

// The keysym of a key as the plus form names it; empty when the name is
// not a key name at all.
std::string plus_form_key(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return lower(name);
    if (c >= '0' && c <= '9') return std::string(name);
    return std::string(punctuation_keysym(c));
  }
  // Function keys are tried before the general keysym rule so that "f5" comes out as "F5"; that
  // last rule would keep the letter case as typed.
  if (std::string f = function_key(name); !f.empty()) return f;
  const std::string folded = lower(name);
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == folded) return std::string(key.keysym);
  }
  // Key codes as browsers name them: "KeyK", "Digit1", "Numpad0".
  if (folded.size() == 4 && folded.starts_with("key") && folded[3] >= 'a' && folded[3] <= 'z') {
    return folded.substr(3);
  }
  if (folded.size() == 6 && folded.starts_with("digit") && folded[5] >= '0' && folded[5] <= '9') {
    return folded.substr(5);
  }
  if (folded.size() == 7 && folded.starts_with("numpad") && folded[6] >= '0' && folded[6] <= '9') {
    return "KP_" + folded.substr(6);
  }
  // The name keeps its letter case, because keysym names are case-sensitive. Trying this rule last
  // lets "pageup" become "Page_Up" instead of passing as it stands.
  return is_keysym_name(name) ? std::string(name) : std::string();
}

// The keysym of the toolkit form's key: a keysym name, single letters in
// lower case.
std::string toolkit_form_key(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return lower(name);
    if (c >= '0' && c <= '9') return std::string(name);
    return std::string(punctuation_keysym(c));
  }
  // There is no table of names in this form: "<Control>pageup" keeps the key "pageup", and its
  // fate rests with the KeyNameCheck in finish().
  return is_keysym_name(name) ? std::string(name) : std::string();
}

// Zero means no such modifier, which works as a marker because each Modifier value has one bit
// set.
uint32_t toolkit_modifier(std::string_view name) {
  const std::string folded = lower(name);
  if (folded == "control" || folded == "ctrl" || folded == "ctl" || folded == "primary") {
    return kModControl;
  }
  if (folded == "shift" || folded == "shft") return kModShift;
  if (folded == "alt" || folded == "mod1") return kModAlt;
  if (folded == "super" || folded == "mod4") return kModSuper;
  if (folded == "hyper") return kModHyper;
  if (folded == "meta") return kModMeta;
  return 0;
}

// "meta" gives kModSuper here but kModMeta in toolkit_modifier(), so merging the two tables would
// change what some shortcuts mean.
uint32_t plus_form_modifier(std::string_view name) {
  const std::string folded = lower(name);
  if (folded == "ctrl" || folded == "control" || folded == "cmdorctrl" ||
      folded == "commandorcontrol" || folded == "cmdorcontrol" || folded == "commandorctrl") {
    return kModControl;
  }
  if (folded == "shift") return kModShift;
  if (folded == "alt" || folded == "option") return kModAlt;
  // There is no Command key here: the names that mean it elsewhere take the
  // key in its place, the logo key.
  if (folded == "super" || folded == "cmd" || folded == "command" || folded == "meta" ||
      folded == "win" || folded == "logo") {
    return kModSuper;
  }
  return 0;
}

// F1 to F24, as keysym names.
bool is_function_key(std::string_view keysym) {
  // Only a capital F counts. The plus form, the only one that can reach finish() without
  // modifiers, has by then passed the key through function_key(), which writes it that way.
  if (keysym.size() < 2 || keysym.size() > 3 || keysym.front() != 'F') return false;
  int number = 0;
  for (char c : keysym.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return keysym[1] != '0' && number >= 1 && number <= 24;
}

// The check is asked about the resolved keysym, while the error quotes the key as the user wrote
// it: for "Ctrl+Enter" it is asked about "Return", and a refusal names 'Enter'. An empty `known`
// skips the check.
Result<Accelerator> finish(Accelerator accelerator, std::string_view written,
                           const KeyNameCheck& known) {
  if (known && !known(accelerator.key)) return fail("unknown key '" + std::string(written) + "'");
  // A bare key grabbed for the whole desktop would swallow that key in
  // every application. Function keys are the exception: typing never needs
  // them, and a lone F-key is a common choice for a global toggle.
  if (accelerator.modifiers == 0 && !is_function_key(accelerator.key)) {
    return fail("the shortcut needs at least one modifier (Ctrl, Alt, Shift or Super) "
                "unless its key is a function key (F1-F24)");
  }
  return accelerator;
}

Result<Accelerator> parse_toolkit_form(std::string_view text, const KeyNameCheck& known) {
  Accelerator accelerator;
  // Each round consumes one "<...>" group, so "<Control><Alt>k" leaves "k" with two bits set. A
  // space between groups ends the loop, and the rest is then read as the key. A repeated modifier
  // just sets the same bit again.
  while (!text.empty() && text.front() == '<') {
    const size_t close = text.find('>');
    if (close == std::string_view::npos) return fail("unclosed '<' in the modifiers");
    const std::string_view name = text.substr(1, close - 1);
    const uint32_t modifier = toolkit_modifier(name);
    if (modifier == 0) return fail("unknown modifier '" + std::string(name) + "'");
    accelerator.modifiers |= modifier;
    text.remove_prefix(close + 1);
  }
  text = trim(text);
  if (text.empty()) return fail("no key after the modifiers");
  accelerator.key = toolkit_form_key(text);
  if (accelerator.key.empty()) return fail("unknown key '" + std::string(text) + "'");
  return finish(std::move(accelerator), text, known);
}

Result<Accelerator> parse_plus_form(std::string_view text, const KeyNameCheck& known) {
  std::vector<std::string_view> names;
  // "Ctrl++" names the plus key.
  bool plus_key = false;
  // The suffix must go before the split, where each '+' is a separator. "Ctrl++" shrinks to
  // "Ctrl", gives one name, and "+" is appended as the last. "Ctrl+" has a single plus, ends in an
  // empty name and is refused.
  if (text.size() >= 2 && text.ends_with("++")) {
    plus_key = true;
    text.remove_suffix(2);
  }
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    names.push_back(trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (plus_key) names.push_back("+");

  Accelerator accelerator;
  std::string_view key_name;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    if (name.empty()) {
      return fail(i + 1 == names.size() ? "no key after the modifiers" : "empty name between '+'");
    }
    const bool last = i + 1 == names.size();
    if (!last) {
      const uint32_t modifier = plus_form_modifier(name);
      if (modifier != 0) {
        accelerator.modifiers |= modifier;
        continue;
      }
      // Only the last name may be a key: "Ctrl+K+L" names no modifier K.
      return fail("unknown modifier '" + std::string(name) + "'");
    }
    // "Ctrl+Shift" ends in a modifier, so no key was given. Without this test plus_form_key()
    // would accept "Shift" as a well-formed keysym name.
    if (plus_form_modifier(name) != 0) return fail("no key after the modifiers");
    key_name = name;
  }
  accelerator.key = plus_form_key(key_name);
  if (accelerator.key.empty()) return fail("unknown key '" + std::string(key_name) + "'");
  return finish(std::move(accelerator), key_name, known);
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text, const KeyNameCheck& known) {
  text = trim(text);
  if (text.empty()) return fail("empty shortcut");
  if (text.front() == '<') return parse_toolkit_form(text, known);
  return parse_plus_form(text, known);
}

std::string invalid_shortcut_line(std::string_view text, std::string_view error) {
  return "[Kivo] Invalid activation shortcut '" + std::string(text) + "': " + std::string(error);
}

std::string shortcut_plugin_line(std::string_view text, std::string_view error) {
  return "[Kivo] Failed to register global shortcut plugin '" + std::string(text) +
         "': " + std::string(error) + "; continuing without it.";
}

std::string shortcut_bind_line(std::string_view text, std::string_view error) {
  return "[Kivo] Failed to bind global shortcut '" + std::string(text) + "': " +
         std::string(error);
}

bool ShortcutDebounce::trigger(SteadyClockTime received, uint32_t event_ms) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (received - setup_ < kInterval) return false;
  if (acted_) {
    const auto arrival_gap = received - last_received_;
    // The unsigned difference is right across a wrap of the event clock;
    // arrivals more than 2^31 ms apart are beyond what it can tell.
    const bool event_times = event_ms != 0 && last_event_ms_ != 0 &&
                             arrival_gap < std::chrono::milliseconds(1u << 31);
    // With the last event at 4294967200 and a new one at 100, the 32-bit difference is 196, so the
    // trigger is too soon. The cast keeps the result in 32 bits before it is compared with the
    // interval.
    const bool soon = event_times ? static_cast<uint32_t>(event_ms - last_event_ms_) < kInterval.count()
                                  : arrival_gap < kInterval;
    // A refused trigger leaves the stored times alone, so the interval runs from the last one that
    // acted: after one at 0 ms, 200 ms is refused and 310 ms acts.
    if (soon) return false;
  }
  acted_ = true;
  last_received_ = received;
  last_event_ms_ = event_ms;
  return true;
}

}  // namespace kivo
