#include "core/window_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo {
namespace {

constexpr WindowPresence kHidden{false, false, false};
constexpr WindowPresence kInFront{true, false, true};
constexpr WindowPresence kBehind{true, false, false};
constexpr WindowPresence kMinimized{true, true, false};

struct ToggleCase {
  const char* what;
  std::vector<WindowPresence> windows;
  VisibilityToggle x11;      // the window manager reports minimised windows
  VisibilityToggle wayland;  // the compositor never does
};

// A minimised window on Wayland looks like kBehind: mapped, not focused.
TEST(VisibilityToggle, HidesOnlyWhatThePersonSees) {
  const std::vector<ToggleCase> cases = {
      {"all hidden", {kHidden, kHidden}, VisibilityToggle::ShowAll, VisibilityToggle::ShowAll},
      {"one in front", {kHidden, kInFront}, VisibilityToggle::HideAll, VisibilityToggle::HideAll},
      {"minimised (X11)", {kMinimized}, VisibilityToggle::ShowAll, VisibilityToggle::ShowAll},
      {"mapped, not focused", {kBehind}, VisibilityToggle::HideAll, VisibilityToggle::ShowAll},
      {"minimised and in front", {kMinimized, kInFront}, VisibilityToggle::HideAll,
       VisibilityToggle::HideAll},
      {"no windows", {}, VisibilityToggle::ShowAll, VisibilityToggle::ShowAll},
  };
  for (const ToggleCase& c : cases) {
    EXPECT_EQ(visibility_toggle(c.windows, true), c.x11) << c.what;
    EXPECT_EQ(visibility_toggle(c.windows, false), c.wayland) << c.what;
  }
}

// Only a window that may be minimised unseen is mapped anew to be shown.
TEST(VisibilityToggle, MapsAnewOnlyAMappedUnfocusedWindowWithoutMinimisedReports) {
  for (const WindowPresence& window : {kHidden, kInFront, kBehind, kMinimized}) {
    EXPECT_FALSE(shows_by_mapping_anew(window, true));
  }
  EXPECT_TRUE(shows_by_mapping_anew(kBehind, false));
  EXPECT_FALSE(shows_by_mapping_anew(kHidden, false));
  EXPECT_FALSE(shows_by_mapping_anew(kInFront, false));
}

}  // namespace
}  // namespace kivo
