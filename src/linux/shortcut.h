// The global activation shortcut. On X11 a passive key grab on the root
// window (with the NumLock and CapsLock variants) read through a GDK event
// filter, so that both the press and the release arrive; on Wayland the
// org.freedesktop.portal.GlobalShortcuts portal, whose Activated and
// Deactivated signals are the press and the release. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/accelerator.h"

namespace kivo {

enum class KeyEdge { Press, Release };

enum class ShortcutStage {
  Invalid,  // the text does not parse (or names an unknown key)
  Plugin,   // no way to bind global shortcuts on this desktop
  Bind,     // the desktop refused this shortcut (e.g. taken by another app)
};

struct ShortcutFailure {
  ShortcutStage stage;
  std::string error;
  // The one line for the error stream.
  std::string line(std::string_view text) const;
};

class GlobalShortcut {
 public:
  enum class Backend { Auto, X11, Portal };

  // Binds `text`. Every press and release of the bound keys reaches
  // `on_edge` with the time of its key event in milliseconds (X's server
  // time, the portal's timestamp; 0 when there is none); a held key's
  // repeats do not. A failure reaches `on_failure`
  // once, possibly before this returns, and leaves nothing bound. Auto
  // picks X11 on an X11 display and the portal otherwise.
  static std::unique_ptr<GlobalShortcut> bind(const std::string& text, Backend backend,
                                              std::function<void(KeyEdge, uint32_t event_ms)> on_edge,
                                              std::function<void(const ShortcutFailure&)> on_failure);
  virtual ~GlobalShortcut() = default;
};

// The activation shortcut as set-up binds it: parse, start the 300 ms
// debounce, bind. `toggle` runs for each press or release that the debounce
// lets through, judged on the key events' own times; failure lines go to `report`; `observe`, when given, sees
// every press and release and whether it acted. Nothing happens for an
// empty text. The returned object keeps the shortcut bound.
std::unique_ptr<GlobalShortcut> bind_activation_shortcut(
    const std::string& text, std::function<void()> toggle,
    std::function<void(std::string_view line)> report,
    GlobalShortcut::Backend backend = GlobalShortcut::Backend::Auto,
    std::function<void(KeyEdge, bool acted)> observe = {});

}  // namespace kivo
