// The tray menu's language from the locale, its items and the count text
// drawn on the tray icon.
#include "core/tray_menu.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace kivo {
namespace {

EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

TEST(TrayMenu, LanguageFromLocale) {
  using L = TrayLanguage;
  struct Case {
    std::map<std::string, std::string> env;
    TrayLanguage expected;
  };
  const Case cases[] = {
      {{}, L::English},
      {{{"LANG", "en_US.UTF-8"}}, L::English},
      {{{"LANG", "de_DE.UTF-8"}}, L::English},
      {{{"LANG", "C"}}, L::English},
      {{{"LANG", "zh_CN.UTF-8"}}, L::SimplifiedChinese},
      {{{"LANG", "zh_SG.UTF-8"}}, L::SimplifiedChinese},
      {{{"LANG", "zh"}}, L::SimplifiedChinese},
      {{{"LANG", "zh_Hans_CN"}}, L::SimplifiedChinese},
      {{{"LANG", "zh_TW.UTF-8"}}, L::TraditionalChinese},
      {{{"LANG", "zh_HK.UTF-8"}}, L::TraditionalChinese},
      {{{"LANG", "zh_MO"}}, L::TraditionalChinese},
      {{{"LANG", "zh_TW.Big5@stroke"}}, L::TraditionalChinese},
      {{{"LANG", "zh_Hant"}}, L::TraditionalChinese},
      {{{"LANG", "zh_Hant_TW.UTF-8"}}, L::TraditionalChinese},
      {{{"LANG", "zh-TW"}}, L::TraditionalChinese},
      // Not Chinese although it begins with z.
      {{{"LANG", "zu_ZA.UTF-8"}}, L::English},
      {{{"LANG", "zhx"}}, L::English},
      // LC_ALL > LC_MESSAGES > LANG; empty values count as unset.
      {{{"LC_ALL", "zh_TW.UTF-8"}, {"LC_MESSAGES", "en_US"}, {"LANG", "zh_CN"}},
       L::TraditionalChinese},
      {{{"LC_ALL", "C"}, {"LANG", "zh_TW.UTF-8"}}, L::English},
      {{{"LC_MESSAGES", "zh_HK.UTF-8"}, {"LANG", "en_US"}}, L::TraditionalChinese},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "zh_CN"}}, L::SimplifiedChinese},
      // LANGUAGE and LC_CTYPE are not read.
      {{{"LANGUAGE", "zh_TW"}, {"LC_CTYPE", "zh_TW"}, {"LANG", "en_GB"}}, L::English},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& [name, value] : c.env) what += name + "=" + value + " ";
    EXPECT_EQ(tray_language(environment(c.env)), c.expected) << what;
  }
}

TEST(TrayMenu, Entries) {
  using Row = std::pair<std::string_view, std::string_view>;
  const auto rows = [](TrayLanguage language, bool multi_window) {
    std::vector<Row> out;
    for (const TrayMenuEntry& e : tray_menu_entries(language, multi_window)) {
      out.emplace_back(e.id, e.label);
    }
    return out;
  };
  EXPECT_EQ(rows(TrayLanguage::English, true),
            (std::vector<Row>{{"tray_new_window", "New Window"}, {"hide_app", "Hide"},
                              {"show_app", "Show"}, {"quit", "Quit"}}));
  EXPECT_EQ(rows(TrayLanguage::English, false),
            (std::vector<Row>{{"hide_app", "Hide"}, {"show_app", "Show"}, {"quit", "Quit"}}));
  EXPECT_EQ(rows(TrayLanguage::SimplifiedChinese, true),
            (std::vector<Row>{{"tray_new_window", "新建窗口"}, {"hide_app", "隐藏"},
                              {"show_app", "显示"}, {"quit", "退出"}}));
  EXPECT_EQ(rows(TrayLanguage::TraditionalChinese, true),
            (std::vector<Row>{{"tray_new_window", "新增視窗"}, {"hide_app", "隱藏"},
                              {"show_app", "顯示"}, {"quit", "結束"}}));
  EXPECT_EQ(rows(TrayLanguage::TraditionalChinese, false),
            (std::vector<Row>{{"hide_app", "隱藏"}, {"show_app", "顯示"}, {"quit", "結束"}}));
}

TEST(TrayMenu, CheckItemsComeBeforeQuitInEachLanguage) {
  using Row = std::tuple<std::string_view, std::string_view, bool>;
  const auto rows = [](TrayLanguage language) {
    std::vector<Row> out;
    for (const TrayMenuEntry& e : tray_menu_entries(language, false, true)) {
      out.emplace_back(e.id, e.label, e.check);
    }
    return out;
  };
  EXPECT_EQ(rows(TrayLanguage::English),
            (std::vector<Row>{{"hide_app", "Hide", false}, {"show_app", "Show", false},
                              {"launch_at_login", "Start at login", true},
                              {"do_not_disturb", "Do not disturb", true}, {"quit", "Quit", false}}));
  EXPECT_EQ(rows(TrayLanguage::SimplifiedChinese),
            (std::vector<Row>{{"hide_app", "隐藏", false}, {"show_app", "显示", false},
                              {"launch_at_login", "登录时启动", true},
                              {"do_not_disturb", "勿扰模式", true}, {"quit", "退出", false}}));
  EXPECT_EQ(rows(TrayLanguage::TraditionalChinese),
            (std::vector<Row>{{"hide_app", "隱藏", false}, {"show_app", "顯示", false},
                              {"launch_at_login", "登入時啟動", true},
                              {"do_not_disturb", "勿擾模式", true}, {"quit", "結束", false}}));
  for (const TrayMenuEntry& e : tray_menu_entries(TrayLanguage::English, true)) {
    EXPECT_FALSE(e.check) << e.id;
  }
}

TEST(TrayMenu, BadgeText) {
  const std::pair<int64_t, const char*> cases[] = {
      {INT64_MIN, ""}, {-1, ""}, {0, ""}, {1, "1"}, {9, "9"}, {42, "42"}, {99, "99"},
      {100, "99+"}, {99999, "99+"}, {INT64_MAX, "99+"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(tray_badge_text(count), text) << count;
}

}  // namespace
}  // namespace kivo
