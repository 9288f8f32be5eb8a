/*
 * Picks one of three menu languages from the environment's locale, builds the tray menu's entries
 * and formats the icon's count. tray_language takes the locale from messages_locale and looks at
 * its territory only once is_chinese has accepted it. tray_menu_entries gets the language as an
 * argument, so it reads no environment itself.
 */
#include "core/tray_menu.h"

namespace kivo {
namespace {

// The region or script that follows the language in a locale name:
// "zh_TW.UTF-8" -> "TW", "zh_Hant_HK" -> "Hant", "zh" -> "".
std::string_view locale_territory(std::string_view locale) {
  const size_t end = locale.find_first_of(".@");
  locale = locale.substr(0, end);
  // The separator must be at index 2 with something after it: "zh_" has only three characters and
  // gives nothing, as does a three-letter language.
  if (locale.size() <= 3 || (locale[2] != '_' && locale[2] != '-')) return {};
  locale.remove_prefix(3);
  return locale.substr(0, locale.find_first_of("_-"));
}

bool is_chinese(std::string_view locale) {
  if (locale.size() < 2) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (lower(locale[0]) != 'z' || lower(locale[1]) != 'h') return false;
  // The third character must end the language code, so that a longer code starting with "zh" is
  // not taken for Chinese.
  return locale.size() == 2 || locale[2] == '_' || locale[2] == '-' || locale[2] == '.' ||
         locale[2] == '@';
}

}  // namespace

std::string_view messages_locale(const EnvironmentLookup& environment) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = environment ? environment(name) : nullptr;
    // The returned view points into the string the lookup gave and does not keep it alive.
    if (value && *value) return value;
  }
  return {};
}

TrayLanguage tray_language(const EnvironmentLookup& environment) {
  const std::string_view locale = messages_locale(environment);
  if (!is_chinese(locale)) return TrayLanguage::English;
  const std::string_view territory = locale_territory(locale);
  // Only the part right after the language counts: "zh_Hans_TW" yields "Hans" and so Simplified
  // Chinese.
  const bool traditional = territory == "TW" || territory == "HK" || territory == "MO" ||
                           territory == "Hant";
  return traditional ? TrayLanguage::TraditionalChinese : TrayLanguage::SimplifiedChinese;
}

std::vector<TrayMenuEntry> tray_menu_entries(TrayLanguage language, bool multi_window,
                                             bool check_items) {
  struct Labels {
    std::string_view new_window, hide, show, launch_at_login, do_not_disturb, quit;
  };
  // The entries keep views of these literals, which last as long as the program, so they stay
  // valid after the return.
  static constexpr Labels kEnglish{"New Window", "Hide", "Show", "Start at login",
                                   "Do not disturb", "Quit"};
  static constexpr Labels kSimplified{"新建窗口", "隐藏", "显示", "登录时启动", "勿扰模式", "退出"};
  static constexpr Labels kTraditional{"新增視窗", "隱藏", "顯示", "登入時啟動", "勿擾模式", "結束"};
  const Labels& labels = language == TrayLanguage::SimplifiedChinese    ? kSimplified
                         : language == TrayLanguage::TraditionalChinese ? kTraditional
                                                                        : kEnglish;
  std::vector<TrayMenuEntry> entries;
  if (multi_window) entries.push_back({kTrayNewWindow, labels.new_window});
  entries.push_back({kTrayHide, labels.hide});
  entries.push_back({kTrayShow, labels.show});
  if (check_items) {
    entries.push_back({kTrayLaunchAtLogin, labels.launch_at_login, true});
    entries.push_back({kTrayDoNotDisturb, labels.do_not_disturb, true});
  }
  entries.push_back({kTrayQuit, labels.quit});
  return entries;
}

std::string tray_badge_text(int64_t count) {
  if (count < 1) return {};
  if (count > 99) return "99+";
  return std::to_string(count);
}

}  // namespace kivo
