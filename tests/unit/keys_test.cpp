// The browser keys of an app window and the held-key rule.
#include "core/keys.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using A = KeyAction;
constexpr uint32_t kCtrl = kModControl;
constexpr uint32_t kCtrlShift = kModControl | kModShift;

TEST(BrowserKeys, KeyTable) {
  struct Case {
    const char* key;
    uint32_t modifiers;
    KeyAction expected;
  };
  const Case cases[] = {
      // Reload, and reload past the cache.
      {"r", kCtrl, A::Reload},
      {"R", kCtrl, A::Reload},  // Caps Lock
      {"R", kCtrlShift, A::ReloadBypassingCache},
      {"F5", 0, A::Reload},
      {"F5", kModShift, A::ReloadBypassingCache},
      {"F5", kModAlt, A::None},
      {"r", kCtrl | kModAlt, A::None},
      {"r", 0, A::None},
      // Zoom: the symbol counts, with or without the Shift that makes it.
      {"equal", kCtrl, A::ZoomIn},
      {"plus", kCtrlShift, A::ZoomIn},
      {"plus", kCtrl, A::ZoomIn},
      {"KP_Add", kCtrl, A::ZoomIn},
      {"minus", kCtrl, A::ZoomOut},
      {"KP_Subtract", kCtrl, A::ZoomOut},
      {"0", kCtrl, A::ZoomReset},
      {"KP_0", kCtrl, A::ZoomReset},
      {"equal", 0, A::None},
      {"equal", kCtrl | kModAlt, A::None},
      {"equal", kCtrl | kModSuper, A::None},
      {"equal", kModSuper, A::None},
      {"1", kCtrl, A::None},
      // History.
      {"Left", kModAlt, A::Back},
      {"Right", kModAlt, A::Forward},
      {"Left", kModAlt | kModShift, A::None},
      {"Left", kCtrl | kModAlt, A::None},
      {"Left", 0, A::None},
      {"bracketleft", kCtrl, A::Back},
      {"bracketright", kCtrl, A::Forward},
      {"braceleft", kCtrlShift, A::None},
      // Window keys.
      {"w", kCtrl, A::CloseWindow},
      {"W", kCtrl, A::CloseWindow},
      {"W", kCtrlShift, A::None},
      {"q", kCtrl, A::Quit},
      {"l", kCtrl, A::CopyAddress},
      {"l", kCtrlShift, A::None},
      {"F11", 0, A::ToggleFullscreen},
      {"F11", kCtrl, A::None},
      // Find is off unless the entry turns it on (see FindKeys).
      {"f", kCtrl, A::None},
      // Names that are no key of the table.
      {"", kCtrl, A::None},
      {"constructor", kCtrl, A::None},
      {"F55", 0, A::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser_key_action(c.key, c.modifiers, KeySwitches{}), c.expected)
        << c.key << " with modifiers " << c.modifiers;
  }
}

TEST(BrowserKeys, FindKeysFollowEnableFind) {
  const KeySwitches find{.web_shortcuts = true, .find = true};
  EXPECT_EQ(browser_key_action("f", kCtrl, find), A::Find);
  EXPECT_EQ(browser_key_action("F", kCtrl, find), A::Find);
  EXPECT_EQ(browser_key_action("F", kCtrlShift, find), A::None);
  EXPECT_EQ(browser_key_action("f", kCtrl | kModAlt, find), A::None);
  EXPECT_EQ(browser_key_action("g", kCtrl, find), A::FindNext);
  EXPECT_EQ(browser_key_action("G", kCtrlShift, find), A::FindPrevious);
  EXPECT_EQ(browser_key_action("g", kCtrl | kModAlt, find), A::None);
  EXPECT_EQ(browser_key_action("g", kCtrl, KeySwitches{}), A::None);
}

TEST(BrowserKeys, DisabledWebShortcutsLeaveOnlyFind) {
  const KeySwitches off{.web_shortcuts = false, .find = true};
  for (const char* key : {"r", "equal", "minus", "0", "w", "q", "l", "bracketleft"}) {
    EXPECT_EQ(browser_key_action(key, kCtrl, off), A::None) << key;
  }
  EXPECT_EQ(browser_key_action("F5", 0, off), A::None);
  EXPECT_EQ(browser_key_action("F11", 0, off), A::None);
  EXPECT_EQ(browser_key_action("Left", kModAlt, off), A::None);
  EXPECT_EQ(browser_key_action("f", kCtrl, off), A::Find);
}

TEST(BrowserKeys, ZoomAndFindRunInThePageTheRestInTheWindow) {
  EXPECT_EQ(page_call_of(A::ZoomIn), "window.kivoZoom && window.kivoZoom.zoomIn();");
  EXPECT_EQ(page_call_of(A::ZoomOut), "window.kivoZoom && window.kivoZoom.zoomOut();");
  EXPECT_EQ(page_call_of(A::ZoomReset), "window.kivoZoom && window.kivoZoom.reset();");
  EXPECT_EQ(page_call_of(A::Find), "window.kivoFind && window.kivoFind.open();");
  EXPECT_EQ(page_call_of(A::FindNext), "window.kivoFind && window.kivoFind.next();");
  EXPECT_EQ(page_call_of(A::FindPrevious), "window.kivoFind && window.kivoFind.previous();");
  for (KeyAction native : {A::Back, A::Forward, A::Reload, A::ReloadBypassingCache, A::CloseWindow, A::Quit,
                           A::CopyAddress, A::ToggleFullscreen, A::None}) {
    EXPECT_TRUE(page_call_of(native).empty());
  }
}

TEST(HeldKeys, AHeldKeyIsFreshOnceAndTheHandedBackCopyKeepsItsAnswer) {
  using P = HeldKeys::Press;
  HeldKeys keys;
  EXPECT_EQ(keys.press(27, 100), P::Fresh);
  EXPECT_EQ(keys.press(27, 130), P::Repeat);
  EXPECT_EQ(keys.press(27, 100), P::Repeat);  // only the latest press is remembered
  EXPECT_EQ(keys.press(27, 160), P::Repeat);
  EXPECT_EQ(keys.press(27, 160), P::Repeat);  // its copy
  keys.release(27);
  EXPECT_EQ(keys.press(27, 200), P::Fresh);
  // A quick tap: the release comes before the copy is handed back.
  keys.release(27);
  EXPECT_EQ(keys.press(27, 200), P::Fresh);
  EXPECT_EQ(keys.press(27, 300), P::Fresh);
  // Another key pressed while one is held is fresh, and so is the first
  // one again after the second was released.
  EXPECT_EQ(keys.press(40, 310), P::Fresh);
  keys.release(40);
  EXPECT_EQ(keys.press(27, 320), P::Fresh);
  keys.release(99);
  EXPECT_EQ(keys.press(27, 330), P::Repeat);
}

}  // namespace
}  // namespace kivo
