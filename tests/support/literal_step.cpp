/*
 * Advances a colony and fills its age histogram by plain walks of PeopleList, one whole walk per
 * age counted. A step ages people and removes the dead in list order, counts the survivors, then
 * adds newborns. The order of draws is part of the result: one DrawBound per person, one per age
 * from 10 to 255, then whatever NewPerson takes.
 */
#include "literal_step.h"

#include "random.h"

#include <cmath>
#include <cstdint>

namespace {

uint64_t DrawBound(TRandom& random, double unrounded)
{
    // Halves go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
    const auto bound = static_cast<int64_t>(std::nearbyint(unrounded));
    return bound < 0 ? random.Next(static_cast<uint32_t>(bound))
                     : random.NextWide(static_cast<uint64_t>(bound));
}

// CountAge as the rules word it: a walk of PeopleList, whatever the colony keeps.
int32_t WalkCountAge(const T_KOLONIA& kolonia, float Lo, float Hi)
{
    int32_t count = 0;
    for (const T_OBJ* e = kolonia.PeopleList.First; e != nullptr; e = e->Next) {
        const float age = static_cast<const T_PEOPLE*>(e)->Age;
        count += Lo <= age && age <= Hi;
    }
    return count;
}

} // namespace

void LiteralStep(T_KOLONIA& kolonia, float Years)
{
    // Ages are written here directly, past the colony's own census.
    kolonia.CensusChanged();
    const double old = kolonia.LastYear;
    kolonia.LastYear = kolonia.LastYear + static_cast<double>(Years);
    const float d = static_cast<float>((kolonia.LastYear - old) * 1000.0);

    T_OBJ* element = kolonia.PeopleList.First;
    while (element != nullptr) {
        // Read before RemovePeople can take this element out of the list.
        T_OBJ* next = element->Next;
        auto* person = static_cast<T_PEOPLE*>(element);
        person->Age = static_cast<float>(static_cast<double>(person->Age) + static_cast<double>(d) / 1000.0);
        const uint64_t r = DrawBound(kolonia.Random(), d);
        // Whole ages outside the table use its nearest row; an age that is not a number, the last.
        const float age = person->Age;
        const int a = !(age < 255.0f) ? 255 : (age > 0.0f ? static_cast<int>(std::trunc(age)) : 0);
        const auto limit =
            static_cast<int64_t>(std::trunc(static_cast<double>(kolonia.DeathRate[a]) * d / 1000.0));
        // The draw was made even if the limit is 0; the sign test keeps a negative limit from
        // becoming a huge unsigned one.
        if (limit > 0 && r < static_cast<uint64_t>(limit))
            kolonia.RemovePeople(person);
        element = next;
    }

    uint64_t sum = 0;
    for (int a = 10; a <= 255; ++a) {
        // With equal bounds only exact whole ages count: 20.0 is found at a = 20, 20.5 nowhere.
        const int32_t n = WalkCountAge(kolonia, static_cast<float>(a), static_cast<float>(a));
        sum += DrawBound(kolonia.Random(),
                         (static_cast<double>(n) * d) * static_cast<double>(kolonia.BirthRate[a]));
    }
    // The fraction is dropped: a sum of 760000 gives 2 newborns, 379999 gives none.
    const auto newborns =
        static_cast<int64_t>(std::trunc(static_cast<double>(sum) / static_cast<double>(380000.0f)));
    for (int64_t i = 0; i < newborns; ++i)
        kolonia.AddPeople(kolonia.NewPerson());
}

void LiteralColumns(const T_KOLONIA& kolonia, int32_t (&columns)[256])
{
    for (int i = 0; i < 256; ++i)
        columns[i] = WalkCountAge(kolonia, static_cast<float>(i), static_cast<float>(i + 1));
}
