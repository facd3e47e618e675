// What must hold for any text loaded as a colony file; the fuzzer checks it on every input and the
// test suite replays the seeds and the fuzzer's findings through it.
#pragma once

#include "fileerror.h"
#include "kolonfile.h"
#include "random.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

namespace loadcheck {

// Room for a few thousand members; a fuzzed count beyond it fails as "Out of memory", which keeps
// every input quick.
inline constexpr uint64_t MemoryLimit = uint64_t{256} << 10;

// The file text of a colony, as written to memory.
inline std::string ColonyText(const T_KOLONIA& colony)
{
    TTextWriter out;
    WriteColony(colony, out);
    return std::string(out.Text());
}

// Everything a load may change: the colony's file text and the generator state.
inline std::string Snapshot(const T_KOLONIA& colony)
{
    return ColonyText(colony) + "#" + std::to_string(colony.Random().State());
}

template <typename Member, typename Check> bool All(const T_SPISOK& list, Check check)
{
    for (const T_OBJ* element = list.First; element != nullptr; element = element->Next)
        if (!check(*static_cast<const Member*>(element)))
            return false;
    return true;
}

inline bool OnlyFiniteReals(const T_KOLONIA& colony)
{
    using std::isfinite;
    return isfinite(colony.LastYear) &&
           All<T_BILD>(colony.BildList,
                       [](const T_BILD& b) { return isfinite(b.Real1) && isfinite(b.Real2); }) &&
           All<T_PEOPLE>(colony.PeopleList,
                         [](const T_PEOPLE& p) { return isfinite(p.Age) && isfinite(p.Factor); }) &&
           All<T_RESURS>(colony.ResursList, [](const T_RESURS& r) { return isfinite(r.Real1); }) &&
           All<T_UNIT>(colony.UnitList, [](const T_UNIT& u) { return isfinite(u.Real1); }) &&
           All<T_ZAKON>(colony.ZakonList, [](const T_ZAKON& z) { return isfinite(z.Real1); });
}

// The colony's text and the generator's state after `data` is loaded into a fresh colony from a
// known state, by up to `threads` threads (0: as many as the CPUs), or the failure's message.
inline std::string LoadOutcome(std::string_view data, unsigned threads = 0)
{
    T_KOLONIA colony{TRandom(4242)};
    colony.SetThreadBudget(threads);
    try {
        TTextReader in(data);
        ReadColony(colony, in, {}, MemoryLimit);
    } catch (const TKolonFileError& error) {
        return std::string("failed: ") + error.what();
    }
    return Snapshot(colony);
}

// Persons in the writer's own form are read by a quicker road than the general rules. With every
// blank turned into a tab none can take it, while to the general rules both texts are the same.
inline bool ReadsAsTheGeneralRules(std::string_view data)
{
    std::string tabbed(data);
    std::replace(tabbed.begin(), tabbed.end(), ' ', '\t');
    return LoadOutcome(data) == LoadOutcome(tabbed);
}

// The persons of a long enough file are read piece by piece on several threads (loadpiece.cpp;
// the fuzzer's build makes pieces small enough for its short inputs). What they make must be
// exactly what one thread makes of the same bytes.
inline bool ReadsAsOnOneThread(std::string_view data)
{
    return LoadOutcome(data, 1) == LoadOutcome(data, 4);
}

// Loads `data` into a colony that already has members. A failure must carry one of the load's
// messages and leave the colony and the generator exactly as they were; a success must store only
// finite reals, and the colony saved again must load back to the very same text. Both texts must
// read the same by the quick road and by the general rules, and on one thread and on several.
// Returns what went wrong, or nothing.
inline std::string Check(std::string_view data)
{
    if (!ReadsAsTheGeneralRules(data))
        return "persons in the written form read differently from the general rules";
    if (!ReadsAsOnOneThread(data))
        return "persons read on several threads differ from those one thread reads";

    T_KOLONIA colony;
    colony.Quadrant[1] = 9;
    colony.LastYear = 12.5;
    colony.AddBild(new T_BILD(3));
    colony.AddPeople(colony.NewPerson());
    colony.AddResurs(new T_RESURS(4));
    colony.AddUnit(new T_UNIT(5));
    colony.AddZakon(new T_ZAKON());
    colony.Random() = TRandom(4242);
    const std::string before = Snapshot(colony);
    try {
        TTextReader in(data);
        ReadColony(colony, in, {}, MemoryLimit);
    } catch (const TKolonFileError& error) {
        const std::string message = error.what();
        if (message != "Invalid numeric input" && message != "Floating point overflow" &&
            message != "Out of memory")
            return "unexpected failure: " + message;
        if (Snapshot(colony) != before)
            return "a failed load changed the colony";
        return {};
    }
    if (!OnlyFiniteReals(colony))
        return "a real that is not finite was stored";
    const std::string saved = ColonyText(colony);
    T_KOLONIA again;
    try {
        TTextReader in(saved);
        ReadColony(again, in, {}, MemoryLimit);
    } catch (const TKolonFileError& error) {
        return std::string("the saved colony does not load: ") + error.what();
    }
    if (ColonyText(again) != saved)
        return "the saved colony loads as something else";
    if (!ReadsAsTheGeneralRules(saved))
        return "persons in the written form read differently from the general rules";
    return {};
}

} // namespace loadcheck
