#include "linux/spelling.h"

#include <string>

#include "core/spelling.h"
#include "core/tray_menu.h"
#include "glib/gutil.h"

namespace kivo {
namespace {

// Whether the engine loads a dictionary of this name. The engine keeps only
// the languages it found a dictionary for and reports those, so asking for
// one and reading the list back answers exactly what the checker will use.
bool engine_has_dictionary(WebKitWebContext* context, std::string_view name) {
  const std::string language(name);
  const gchar* const languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_spell_checking_languages(context, languages);
  const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
  for (; loaded && *loaded; ++loaded) {
    if (language == *loaded) return true;
  }
  return false;
}

}  // namespace

void enable_spell_checking(WebKitWebContext* context) {
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  const std::string_view locale = messages_locale();
  const std::string wanted = spelling_language(locale);
  const std::string chosen = chosen_spelling_language(
      locale, [context](std::string_view name) { return engine_has_dictionary(context, name); });
  if (chosen != wanted) log_line(spelling_fallback_line(wanted));
  const gchar* const languages[] = {chosen.c_str(), nullptr};
  webkit_web_context_set_spell_checking_languages(context, languages);
}

}  // namespace kivo
