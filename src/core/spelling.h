// The languages the web views check spelling in: the user's messages
// locale as a dictionary name ("de_DE.UTF-8" -> "de_DE"), English when the
// locale names none or no dictionary for it is installed. Pure rules: the
// backend asks the engine which dictionaries it could load.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/download.h"

namespace kivo {

// The dictionary the engine falls back to.
inline constexpr std::string_view kFallbackSpellingLanguage = "en_US";

// The dictionary name of a POSIX locale: its language and territory without
// the codeset and modifier ("de_DE.UTF-8@euro" -> "de_DE", "pt-BR" ->
// "pt_BR", "fr" -> "fr"). "C", "POSIX", an empty locale and anything that is
// no language code (two or three letters, then at most a territory of
// letters or digits) give kFallbackSpellingLanguage.
std::string spelling_language(std::string_view locale);

// Whether a dictionary of this name can be loaded.
using DictionaryCheck = std::function<bool(std::string_view)>;

// The language to check: the locale's dictionary when installed, else the
// bare language's ("de_AT" -> "de") when that is, else
// kFallbackSpellingLanguage.
std::string chosen_spelling_language(std::string_view locale, const DictionaryCheck& installed);

// The line written when the locale's language has no dictionary.
std::string spelling_fallback_line(std::string_view wanted);

}  // namespace kivo
