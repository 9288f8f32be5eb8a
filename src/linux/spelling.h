// Spell checking in the web views: the engine's checker (enchant and the
// installed hunspell dictionaries) in the user's language.
#pragma once

#include <webkit2/webkit2.h>

namespace kivo {

// Turns on spell checking in `context` for the language of the messages
// locale, English when that language has no dictionary (one line then).
// Call before the first web view of the context is built.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace kivo
