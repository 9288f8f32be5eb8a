#include "core/spelling.h"

namespace kivo {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

std::string spelling_language(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  const size_t separator = locale.find_first_of("_-");
  const std::string_view language = locale.substr(0, separator);
  // Of "zh_Hant_TW" only "Hant" follows the language: dictionaries are
  // named by language and one more part.
  std::string_view territory =
      separator == std::string_view::npos ? std::string_view() : locale.substr(separator + 1);
  territory = territory.substr(0, territory.find_first_of("_-"));
  // "C" and "POSIX" fail the length check of a language code.
  if (language.size() < 2 || language.size() > 3) return std::string(kFallbackSpellingLanguage);
  for (char c : language) {
    if (!is_letter(c)) return std::string(kFallbackSpellingLanguage);
  }
  if (separator != std::string_view::npos && (territory.empty() || territory.size() > 8)) {
    return std::string(kFallbackSpellingLanguage);
  }
  for (char c : territory) {
    if (!is_letter(c) && !is_digit(c)) return std::string(kFallbackSpellingLanguage);
  }
  std::string out;
  for (char c : language) out += lower(c);
  if (!territory.empty()) {
    out += '_';
    // A country code is upper case ("de_de" -> "de_DE"); a script or a
    // longer region keeps its own spelling.
    for (char c : territory) out += territory.size() == 2 ? upper(c) : c;
  }
  return out;
}

std::string chosen_spelling_language(std::string_view locale, const DictionaryCheck& installed) {
  const std::string wanted = spelling_language(locale);
  if (installed && installed(wanted)) return wanted;
  const std::string bare = wanted.substr(0, wanted.find('_'));
  if (bare != wanted && installed && installed(bare)) return bare;
  return std::string(kFallbackSpellingLanguage);
}

std::string spelling_fallback_line(std::string_view wanted) {
  return "[Kivo] No spelling dictionary for " + std::string(wanted) + " is installed; checking " +
         std::string(kFallbackSpellingLanguage) + ".";
}

}  // namespace kivo
