// The tray menu's items and labels, the language they are written in, and
// the text of the count drawn on the tray icon.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/download.h"

namespace kivo {

enum class TrayLanguage { English, SimplifiedChinese, TraditionalChinese };

// The POSIX locale of the user's messages: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty, or "" when none is.
std::string_view messages_locale(const EnvironmentLookup& environment = process_environment);

// The interface language of the POSIX locale: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty decides. Chinese locales
// of Taiwan, Hong Kong and Macao (zh_TW, zh_HK, zh_MO) and the Traditional
// script (zh_Hant) give Traditional Chinese, every other Chinese locale
// Simplified Chinese, anything else English.
TrayLanguage tray_language(const EnvironmentLookup& environment = process_environment);

struct TrayMenuEntry {
  std::string_view id;
  std::string_view label;
  bool check = false;  // a check item, with an on/off state
};

inline constexpr std::string_view kTrayNewWindow = "tray_new_window";
inline constexpr std::string_view kTrayHide = "hide_app";
inline constexpr std::string_view kTrayShow = "show_app";
inline constexpr std::string_view kTrayQuit = "quit";
inline constexpr std::string_view kTrayLaunchAtLogin = "launch_at_login";
inline constexpr std::string_view kTrayDoNotDisturb = "do_not_disturb";

// The menu in order: "New Window" only with multi_window, then Hide, Show,
// with `check_items` the check items "Start at login" and "Do not disturb",
// and Quit.
std::vector<TrayMenuEntry> tray_menu_entries(TrayLanguage language, bool multi_window,
                                             bool check_items = false);

// The line written when the tray has no image at all.
inline constexpr std::string_view kNoTrayIconLine =
    "[Kivo] No tray icon available; tray will build without an icon.";

// The count drawn on the tray icon: nothing below 1, the number up to 99,
// "99+" above.
std::string tray_badge_text(int64_t count);

}  // namespace kivo
