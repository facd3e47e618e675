/*
 * Chooses between Russian and English from a short name, a locale name or the environment's
 * variables, where Russian is the fallback.
 */
#include "language.h"

#include <cstdlib>

namespace language {

std::optional<TLanguage> Named(std::string_view name)
{
    if (name == "ru")
        return TLanguage::Russian;
    if (name == "en")
        return TLanguage::English;
    return std::nullopt;
}

const char* NameOf(TLanguage language)
{
    return language == TLanguage::English ? "en" : "ru";
}

std::optional<TLanguage> OfLocaleName(std::string_view locale)
{
    while (!locale.empty()) {
        const size_t colon = locale.find(':');
        const std::string_view entry = locale.substr(0, colon);
        // The language is what stands before the territory, the codeset and the modifier.
        const std::string_view code = entry.substr(0, entry.find_first_of("_.@"));
        // "de_DE:en_US:ru" gives English: "de" names neither language, so the search moves on past
        // the colon to "en".
        if (const std::optional<TLanguage> language = Named(code))
            return language;
        // Without this exit after the last entry, npos + 1 would wrap to 0, nothing would be
        // removed and the loop would never end.
        if (colon == std::string_view::npos)
            break;
        locale.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

TLanguage OfEnvironment(const TLookup& lookup)
{
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = lookup(variable);
        // The first variable with a value settles it: LANGUAGE=de gives Russian even when LANG is
        // en_US.
        if (value != nullptr && *value != '\0')
            return OfLocaleName(value).value_or(TLanguage::Russian);
    }
    return TLanguage::Russian;
}

TLanguage OfEnvironment()
{
    return OfEnvironment([](const char* variable) -> const char* { return std::getenv(variable); });
}

} // namespace language
