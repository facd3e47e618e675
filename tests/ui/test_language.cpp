// The texts' language: named by --lang, or taken from the locale's variables in gettext's order,
// Russian when they name neither language.
#include "language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using language::TLanguage;

// Checks the three ways to arrive at a language: Named takes an exact short name, OfLocaleName
// reads a locale name or a colon-separated list, and OfEnvironment picks the variable that
// decides. The first two give nullopt when neither language is named, while OfEnvironment always
// settles on one, Russian by default. It reads variables through a function passed in, so the
// tests never touch the real environment.
TEST(Language, NamedByTheTwoShortNamesAlone)
{
    EXPECT_EQ(language::Named("ru"), TLanguage::Russian);
    EXPECT_EQ(language::Named("en"), TLanguage::English);
    for (const char* name : {"", "RU", "En", "english", "de", "en_US", "ru "})
        EXPECT_EQ(language::Named(name), std::nullopt) << '"' << name << '"';
    // NameOf and Named must stay inverses, so a name written out can be read back.
    for (const TLanguage each : {TLanguage::Russian, TLanguage::English})
        EXPECT_EQ(language::Named(language::NameOf(each)), each);
}

TEST(Language, LocaleNamesGiveTheirLanguage)
{
    struct TCase {
        const char* locale;
        std::optional<TLanguage> language;
    };
    // Territory, encoding and modifier are ignored, but the language part must match whole: "eng"
    // and "rus_RU" name nothing. In a list, empty and unknown entries are passed over, so
    // "fr_FR::en" is English.
    const TCase cases[] = {
        {"en_US.UTF-8", TLanguage::English},
        {"en_GB", TLanguage::English},
        {"en", TLanguage::English},
        {"en@quot", TLanguage::English},
        {"ru_RU.UTF-8", TLanguage::Russian},
        {"ru_UA.KOI8-U", TLanguage::Russian},
        {"ru", TLanguage::Russian},
        // LANGUAGE's lists: the first entry that names one of the two.
        {"de:en:ru", TLanguage::English},
        {"ru_RU:en_US", TLanguage::Russian},
        {"fr_FR::en", TLanguage::English},
        {"C", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},
        {"de_DE.UTF-8", std::nullopt},
        {"eng", std::nullopt},
        {"rus_RU", std::nullopt},
        {"de:fr", std::nullopt},
        {":", std::nullopt},
        {"", std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(language::OfLocaleName(c.locale), c.language) << c.locale;
}

TEST(Language, TheFirstVariableSetDecides)
{
    using TVariables = std::map<std::string, std::string>;
    struct TCase {
        TVariables variables;
        TLanguage language;
    };
    // The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG. The search stops at the first one that is
    // not empty, even if it names neither language: LC_ALL=de_DE.UTF-8 hides an English LANG.
    const TCase cases[] = {
        {{}, TLanguage::Russian},
        {{{"LANG", "C"}}, TLanguage::Russian},
        {{{"LANG", "en_US.UTF-8"}}, TLanguage::English},
        {{{"LANG", "ru_RU.UTF-8"}}, TLanguage::Russian},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, TLanguage::Russian},
        {{{"LC_MESSAGES", "ru_RU.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, TLanguage::English},
        {{{"LC_ALL", "ru_RU.UTF-8"}, {"LANGUAGE", "en"}}, TLanguage::English},
        {{{"LC_ALL", "en_US.UTF-8"}, {"LANGUAGE", "ru:en"}}, TLanguage::Russian},
        // Set but empty is as unset.
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", ""}, {"LANGUAGE", ""}}, TLanguage::English},
        // A language of neither kind decides too: the texts stay Russian.
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}}, TLanguage::Russian},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "C"}}, TLanguage::Russian},
    };
    for (const TCase& c : cases) {
        std::string shown;
        for (const auto& [name, value] : c.variables)
            shown += name + "=" + value + " ";
        // Stands in for getenv: null means unset, which differs from an empty value. The pointer
        // refers to the string inside the case's map, so it stays valid throughout the call.
        const TLanguage got = language::OfEnvironment([&](const char* name) -> const char* {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(got, c.language) << shown;
    }
}

} // namespace
