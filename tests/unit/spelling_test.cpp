// The spell-checking language from the locale, and the fallback when its
// dictionary is missing.
#include "core/spelling.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/tray_menu.h"

namespace kivo {
namespace {

TEST(Spelling, LanguageOfLocale) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"de_DE.UTF-8", "de_DE"},
      {"en_GB.utf8", "en_GB"},
      {"fr_FR@euro", "fr_FR"},
      {"sr_RS.UTF-8@latin", "sr_RS"},
      {"pt-BR", "pt_BR"},
      {"de_de", "de_DE"},
      {"DE_DE", "de_DE"},
      {"fr", "fr"},
      {"ast_ES.UTF-8", "ast_ES"},
      {"es_419", "es_419"},
      {"zh_Hant_TW.UTF-8", "zh_Hant"},
      // No language in these.
      {"C", "en_US"},
      {"C.UTF-8", "en_US"},
      {"POSIX", "en_US"},
      {"", "en_US"},
      {"d", "en_US"},
      {"deut_DE", "en_US"},
      {"de_", "en_US"},
      {"d3_DE", "en_US"},
      {"de_D!", "en_US"},
      {"../../etc/passwd", "en_US"},
      {"de_DE/../x", "en_US"},
  };
  for (const auto& [locale, expected] : cases) {
    EXPECT_EQ(spelling_language(locale), expected) << locale;
  }
}

TEST(Spelling, FallsBackWhenNoDictionaryIsInstalled) {
  struct Case {
    std::string_view locale;
    std::set<std::string_view> installed;
    std::string_view expected;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", {"de_DE", "en_US"}, "de_DE"},
      {"de_AT.UTF-8", {"de", "en_US"}, "de"},
      {"de_AT.UTF-8", {"de_DE", "en_US"}, "en_US"},
      {"nb_NO.UTF-8", {"en_US"}, "en_US"},
      {"fr", {"fr"}, "fr"},
      {"C", {"en_US"}, "en_US"},
      // English is the answer even without its dictionary: the engine then
      // checks nothing, which is all it could do.
      {"de_DE", {}, "en_US"},
  };
  for (const Case& c : cases) {
    const DictionaryCheck installed = [&](std::string_view name) { return c.installed.count(name) > 0; };
    EXPECT_EQ(chosen_spelling_language(c.locale, installed), c.expected) << c.locale;
  }
  EXPECT_EQ(chosen_spelling_language("de_DE", nullptr), "en_US");
}

TEST(Spelling, ReadsTheMessagesLocaleAsTheTrayDoes) {
  const std::map<std::string, std::string> values = {
      {"LC_ALL", ""}, {"LC_MESSAGES", "de_CH.UTF-8"}, {"LANG", "fr_FR.UTF-8"}, {"LC_CTYPE", "it_IT"}};
  const EnvironmentLookup environment = [&](const char* name) -> const char* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(messages_locale(environment), "de_CH.UTF-8");
  EXPECT_EQ(spelling_language(messages_locale(environment)), "de_CH");
  EXPECT_EQ(messages_locale([](const char*) -> const char* { return nullptr; }), "");
}

}  // namespace
}  // namespace kivo
