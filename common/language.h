// The language of the texts the charts and the overview show: Russian, the program's own, or
// English. It follows the locale as gettext programs do, from the first of LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; a command line's --lang chooses outright.
// Form1's captions and the colony's messages are the same in every language.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace language {

enum class TLanguage : int32_t { Russian = 0, English = 1 };

// "ru" or "en", as --lang takes them.
std::optional<TLanguage> Named(std::string_view name);
// The short name of a language: "ru", "en".
const char* NameOf(TLanguage language);

// The language a locale name asks for: "en_US.UTF-8", "en", "ru_RU.UTF-8" or "ru"; none for any
// other (C, POSIX, de_DE, ...). A LANGUAGE value is a colon-separated list of preferences, and the
// first of them that names one of the two counts.
std::optional<TLanguage> OfLocaleName(std::string_view locale);

// The language the environment asks for. The first of the variables that is set and not empty
// decides; when it names neither language, or none is set, the texts stay Russian, as they have
// always been. lookup gives a variable's value or null; by default the process's environment.
using TLookup = std::function<const char*(const char*)>;
TLanguage OfEnvironment(const TLookup& lookup);
TLanguage OfEnvironment();

} // namespace language
