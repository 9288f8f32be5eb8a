#include "core/wayland_notes.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(WaylandNotes, OneLineListsWhatApplies) {
  const std::string all = wayland_no_effect_line({.always_on_top = true, .window_icons = true});
  EXPECT_EQ(all,
            "[Kivo] On Wayland this has no effect: always_on_top (the compositor decides the "
            "stacking); the urgency hint (no attention request in GTK 3 on Wayland); the packed "
            "window icons (the compositor shows the icon of the desktop entry named by the app "
            "id); the program class (the app id, which is the identifier, takes its place)");
  const std::string plain = wayland_no_effect_line({});
  EXPECT_EQ(plain.find("always_on_top"), std::string::npos);
  EXPECT_EQ(plain.find("icons"), std::string::npos);
  EXPECT_NE(plain.find("the urgency hint"), std::string::npos);
  EXPECT_EQ(plain.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace kivo
