// Persons made in bulk, as a load makes them: a run of consecutive pool slots, built and linked by
// several threads at once and appended to the colony's list in one step.
#pragma once

#include "kolonia.h"
#include "shares.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

// Appends persons first..last-1 of `bounds` (first = bounds.front(), last = bounds.back()) to the
// colony's PeopleList in that order, share k building persons bounds[k]..bounds[k + 1] - 1 on a
// thread of its own, each person i with the fields record(k, i). Makes no draws. The persons go
// behind the list's last one in the pool where there is room for `room` persons (as many as
// are still to come), so that a list built by several calls stays in slot order.
template <typename Record>
void AddPeopleInBulk(T_KOLONIA& colony, std::span<const std::size_t> bounds, Record record,
                     std::size_t room = 0)
{
    const auto shares = static_cast<unsigned>(bounds.size() - 1);
    const std::size_t first = bounds.front(), last = bounds.back();
    if (first == last)
        return;
    TSlotPool& pool = colony.Pool();
    const T_OBJ* tail = colony.PeopleList.Last;
    const std::size_t from = tail != nullptr && pool.Owns(tail) ? pool.IndexOf(tail) + 1 : 0;
    const std::size_t firstSlot = pool.AllocateRun(last - first, from, room);
    if (firstSlot == TSlotPool::NoRun) {
        for (unsigned k = 0; k < shares; ++k)
            for (std::size_t i = bounds[k]; i < bounds[k + 1]; ++i)
                colony.AddPeople(std::make_unique<T_PEOPLE>(record(k, i)).release());
        return;
    }
    auto at = [&](std::size_t i) { return static_cast<T_PEOPLE*>(pool.At(firstSlot + (i - first))); };
    std::vector<TCensusTally> tallies(shares);
    RunShares(&colony.Team(), shares, [&](unsigned k) {
        TCensusTally& tally = tallies[k];
        for (std::size_t i = bounds[k]; i < bounds[k + 1]; ++i) {
            T_PEOPLE* person = T_PEOPLE::In(pool, at(i), record(k, i));
            person->Prev = i == first ? nullptr : at(i - 1);
            person->Next = i + 1 == last ? nullptr : at(i + 1);
            tally.Count(person->Age, person->Sex);
        }
    });
    for (unsigned k = 1; k < shares; ++k)
        tallies[0].Merge(tallies[k]);
    colony.AddPeopleRun(at(first), at(last - 1), static_cast<int32_t>(last - first), tallies[0]);
}
