// The activation shortcut's accelerator text in both forms, the lines of a
// shortcut that cannot be used, and the debounce.
#include "core/accelerator.h"

#include <gtest/gtest.h>

#include <set>

namespace kivo {
namespace {

using std::chrono::milliseconds;

// Stands in for the platform's keysym table.
bool known_keysym(std::string_view name) {
  // The transparent comparator std::less<> lets contains() take the string_view directly, without
  // building a std::string for each lookup. The lookup is case-sensitive: "Page_Up" is known and
  // "page_up" is not, which one of the rejection cases relies on.
  static const std::set<std::string, std::less<>> names = {
      "a", "k", "1", "F5", "F12", "F24", "space", "Return", "Escape", "Page_Up", "Delete",
      "comma", "plus", "minus", "KP_0", "Up", "BackSpace", "grave", "XF86AudioPlay"};
  return names.contains(name);
}

// Both spellings must end in the same result: a mask of modifier bits and one keysym name. A
// repeated modifier adds nothing, so "<Control><Control>k" still expects just kModControl.
TEST(Accelerator, ParsesBothForms) {
  struct Case {
    const char* text;
    uint32_t modifiers;
    const char* key;
  };
  // The two forms don't share a vocabulary. "<Meta>" expects kModMeta, while "Meta+" in the plus
  // form expects kModSuper. The plus form also renames keys: in "Ctrl+Digit1" the key becomes "1",
  // and in "Ctrl++" the second plus is itself the key and becomes "plus". Single letters are
  // lowered, so "K" and "k" give the same key.
  const Case cases[] = {
      // The toolkit's form.
      {"<Control><Alt>k", kModControl | kModAlt, "k"},
      {"<Primary><Shift>F5", kModControl | kModShift, "F5"},
      {"<Super>space", kModSuper, "space"},
      {"<ctrl><ALT>K", kModControl | kModAlt, "k"},
      {"<Mod1><Mod4>Page_Up", kModAlt | kModSuper, "Page_Up"},
      {"<Hyper>a", kModHyper, "a"},
      {"<Meta>Return", kModMeta, "Return"},
      {"<Control><Control>k", kModControl, "k"},
      {"<Shft><Ctl>1", kModShift | kModControl, "1"},
      {"<Control>XF86AudioPlay", kModControl, "XF86AudioPlay"},
      {"  <Control><Alt>k  ", kModControl | kModAlt, "k"},
      // The plus form.
      {"Ctrl+Alt+K", kModControl | kModAlt, "k"},
      {"ctrl+alt+k", kModControl | kModAlt, "k"},
      {"Ctrl + Alt + K", kModControl | kModAlt, "k"},
      {"CommandOrControl+Shift+Space", kModControl | kModShift, "space"},
      {"CmdOrCtrl+Enter", kModControl, "Return"},
      {"Super+F12", kModSuper, "F12"},
      {"Cmd+Escape", kModSuper, "Escape"},
      {"Meta+Esc", kModSuper, "Escape"},
      {"Option+PageUp", kModAlt, "Page_Up"},
      {"Alt+Del", kModAlt, "Delete"},
      {"Ctrl+KeyK", kModControl, "k"},
      {"Ctrl+Digit1", kModControl, "1"},
      {"Ctrl+Numpad0", kModControl, "KP_0"},
      {"Ctrl+,", kModControl, "comma"},
      {"Ctrl+-", kModControl, "minus"},
      {"Ctrl++", kModControl, "plus"},
      {"Ctrl+Plus", kModControl, "plus"},
      {"Alt+ArrowUp", kModAlt, "Up"},
      {"Ctrl+Backspace", kModControl, "BackSpace"},
      {"Shift+Backquote", kModShift, "grave"},
      {"Ctrl+f24", kModControl, "F24"},
      {"Ctrl+XF86AudioPlay", kModControl, "XF86AudioPlay"},
      // A function key may stand alone.
      {"F12", 0, "F12"},
      {"f5", 0, "F5"},
      {"<Control>F24", kModControl, "F24"},
      {"F24", 0, "F24"},
  };
  for (const Case& c : cases) {
    // The expected key has to be in known_keysym's table as well. A new case with a key that is
    // not listed there fails as an unknown key, however well it is written.
    auto parsed = parse_accelerator(c.text, known_keysym);
    // A failed parse holds no value to read, so the test stops here instead of going on to the
    // field checks. The remaining cases are then not run either.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

// Shared by the cases whose key is known but stands alone. The comparison covers the whole text,
// so any rewording has to be made here too.
constexpr const char* kNoModifier =
    "the shortcut needs at least one modifier (Ctrl, Alt, Shift or Super) unless its key is a "
    "function key (F1-F24)";

TEST(Accelerator, RejectsWithItsReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The cases also fix which complaint wins. "F25" without a modifier reports the unknown key, not
  // the missing modifier. In the plus form whatever stands before the last plus counts as a
  // modifier, so "Ctrl+K+L" blames 'K' and not 'L'. "Ctrl++Alt" has an empty name in the middle,
  // whereas "Ctrl++" is valid.
  const Case cases[] = {
      {"", "empty shortcut"},
      {"   ", "empty shortcut"},
      {"<Control><Alt>", "no key after the modifiers"},
      {"<Control>", "no key after the modifiers"},
      {"<Control", "unclosed '<' in the modifiers"},
      {"<Release>k", "unknown modifier 'Release'"},
      {"<Fn>k", "unknown modifier 'Fn'"},
      {"<Control>NoSuchKey", "unknown key 'NoSuchKey'"},
      {"<Control>page_up", "unknown key 'page_up'"},
      {"<Control>k x", "unknown key 'k x'"},
      {"<Control>é", "unknown key 'é'"},
      // Bare keys that type something, or that other applications need.
      {"k", kNoModifier},
      {"K", kNoModifier},
      {"1", kNoModifier},
      {"Space", kNoModifier},
      {"Enter", kNoModifier},
      {"Escape", kNoModifier},
      {"ArrowUp", kNoModifier},
      {",", kNoModifier},
      {"XF86AudioPlay", kNoModifier},
      {"<Super>", "no key after the modifiers"},
      {"F25", "unknown key 'F25'"},
      {"Ctrl+Alt+", "no key after the modifiers"},
      {"Ctrl+Alt", "no key after the modifiers"},
      {"Ctrl++Alt", "empty name between '+'"},
      {"Ctrl+Alt+NoSuchKey", "unknown key 'NoSuchKey'"},
      {"Ctrl+F25", "unknown key 'F25'"},
      {"Ctrl+F0", "unknown key 'F0'"},
      {"Hyper+K", "unknown modifier 'Hyper'"},
      {"Ctrl+K+L", "unknown modifier 'K'"},
      {"Ctrl+Alt+K L", "unknown key 'K L'"},
      {"Ctrl+€", "unknown key '€'"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_accelerator(c.text, known_keysym);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// With the lookup argument left out, the parser has nothing to check a name against and passes it
// on with its capitals intact.
TEST(Accelerator, WithoutKeyTableEveryKeysymNamePasses) {
  auto parsed = parse_accelerator("<Control>SomeVendorKey");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->key, "SomeVendorKey");
}

TEST(Accelerator, Lines) {
  EXPECT_EQ(invalid_shortcut_line("Ctrl+Alt+Nope", "unknown key 'Nope'"),
            "[Kivo] Invalid activation shortcut 'Ctrl+Alt+Nope': unknown key 'Nope'");
  EXPECT_EQ(shortcut_plugin_line("Ctrl+Alt+K", "no portal"),
            "[Kivo] Failed to register global shortcut plugin 'Ctrl+Alt+K': no portal; "
            "continuing without it.");
  EXPECT_EQ(shortcut_bind_line("Ctrl+Alt+K", "taken"),
            "[Kivo] Failed to bind global shortcut 'Ctrl+Alt+K': taken");
}

// An acting trigger starts a wait of 300 ms, and the limit itself already acts. For {1000, 1200,
// 1300}, 1200 is ignored, and 1300 is measured from 1000, not from 1200, so it acts.
TEST(ShortcutDebounce, Triggers) {
  const SteadyClockTime setup{std::chrono::seconds(50)};
  struct Case {
    const char* what;
    // Runs parallel to acts, which the loop indexes with the same i, so both lists need the same
    // length.
    std::vector<int> at_ms;        // trigger times after set-up
    std::vector<bool> acts;
  };
  const Case cases[] = {
      {"within 300 ms of set-up", {0, 299}, {false, false}},
      {"at 300 ms after set-up", {300}, {true}},
      {"a tap: press and release 80 ms apart", {1000, 1080}, {true, false}},
      {"two taps within 300 ms act once", {1000, 1060, 1150, 1240}, {true, false, false, false}},
      {"two taps 400 ms apart act twice", {1000, 1080, 1400, 1480}, {true, false, true, false}},
      {"a hold of 300 ms acts on press and release", {1000, 1300}, {true, true}},
      {"ignored triggers do not extend the wait", {1000, 1200, 1300}, {true, false, true}},
  };
  for (const Case& c : cases) {
    // The debounce remembers earlier triggers, so every case needs a new one.
    ShortcutDebounce debounce(setup);
    for (size_t i = 0; i < c.at_ms.size(); ++i) {
      EXPECT_EQ(debounce.trigger(setup + milliseconds(c.at_ms[i])), c.acts[i])
          << c.what << ", trigger " << i;
    }
  }
}

// The event times decide between triggers: a trigger that arrives late
// because the main loop was busy still belongs to the tap it came with.
TEST(ShortcutDebounce, JudgesOnEventTimes) {
  const SteadyClockTime setup{std::chrono::seconds(50)};
  struct Trigger {
    int arrival_ms;  // after set-up
    // A wrapping 32-bit millisecond clock; 0 means that the trigger came without an event time.
    uint32_t event_ms;
    bool acts;
  };
  struct Case {
    const char* what;
    std::vector<Trigger> triggers;
  };
  // Across the wrap, 0x10 minus 0xFFFFFF00 is 0x110 in unsigned arithmetic, 272 ms, so it is
  // ignored; 0x200 gives 0x300, 768 ms, and acts. When either of two triggers lacks an event time,
  // their arrivals are compared: 1500 acts 500 ms after 1000, and 1550 is ignored 50 ms later.
  const Case cases[] = {
      {"two taps 80 ms apart that arrive 500 ms apart act once",
       {{1000, 7000, true}, {1500, 7040, false}, {1510, 7080, false}, {1520, 7120, false}}},
      {"events 400 ms apart that arrive together act twice",
       {{1000, 7000, true}, {1001, 7400, true}}},
      {"a wrap of the event clock",
       {{1000, 0xFFFFFF00u, true}, {1500, 0x00000010u, false}, {1600, 0x00000200u, true}}},
      {"without an event time, the arrival decides",
       {{1000, 0, true}, {1500, 7040, true}, {1550, 0, false}, {1900, 0, true}}},
      {"set-up is measured on arrival", {{100, 7000, false}, {300, 7010, true}}},
  };
  for (const Case& c : cases) {
    ShortcutDebounce debounce(setup);
    for (size_t i = 0; i < c.triggers.size(); ++i) {
      const Trigger& t = c.triggers[i];
      EXPECT_EQ(debounce.trigger(setup + milliseconds(t.arrival_ms), t.event_ms), t.acts)
          << c.what << ", trigger " << i;
    }
  }
}

}  // namespace
}  // namespace kivo
