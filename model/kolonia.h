// The colony: its five member lists, its header fields, the age tables that drive the yearly
// step, and the operations that fill, empty and count it.
#pragma once

#include "members.h"
#include "spisok.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

// The colony's age histogram, gathered in one walk of the persons. Each array holds exactly what
// the matching range count gives: Columns[i] = CountAge(i, i + 1), Exact[a] = CountAge(a, a).
struct TCensus {
    std::array<int32_t, 256> Columns{};
    std::array<int32_t, 256> Exact{};

    bool operator==(const TCensus&) const = default;
};

// The census as a walk gathers it, without a branch per person: every age lands in padded
// arrays, the ages that fall nowhere in slots that are dropped at the end.
class TCensusTally {
public:
    // Counts one person of the given age. Both ends of a column are inclusive, so a whole age
    // k >= 1 falls in columns k - 1 and k; ages below 0, above 256 or not a number fall nowhere.
    void Count(float age)
    {
        const bool inRange = age >= 0.0f && age <= 256.0f;
        const int whole = inRange ? static_cast<int>(age) : 257; // 257: nowhere
        const int isWhole = static_cast<float>(whole) == age;
        ++columns_[whole + 1];      // column `whole`
        columns_[whole] += isWhole; // column `whole - 1`
        exact_[whole] += isWhole;
    }
    // Adds persons of age 0.
    void CountNewborns(int32_t n)
    {
        columns_[1] += n;
        exact_[0] += n;
    }
    TCensus Census() const
    {
        TCensus census;
        std::copy(columns_ + 1, columns_ + 257, census.Columns.begin());
        std::copy(exact_, exact_ + 256, census.Exact.begin());
        return census;
    }

private:
    int32_t columns_[259] = {}; // columns_[i + 1] is column i, for i = -1..257
    int32_t exact_[258] = {};
};

// What one yearly step did: the persons it removed and the newborns it added.
struct TStepCounts {
    int64_t Deaths = 0;
    int64_t Births = 0;
};

// Persons by sex: Sex 1 is a man, 0 a woman; any other value (only a loaded file can hold one)
// counts in neither.
struct TSexCounts {
    int32_t Men = 0;
    int32_t Women = 0;
};

// Told the share of a save's or load's work done so far, from 0 to 1, a few times a second while
// it runs. It may do the window's own work (draw a progress bar) but must not touch the colony.
using TFileProgress = std::function<void(double)>;

class T_KOLONIA {
public:
    T_SPISOK PeopleList; // T_PEOPLE
    T_SPISOK UnitList;   // T_UNIT
    T_SPISOK BildList;   // T_BILD
    T_SPISOK ZakonList;  // T_ZAKON
    T_SPISOK ResursList; // T_RESURS
    uint8_t Quadrant[3] = {0, 0, 0};
    uint8_t Sector[3] = {0, 0, 0};
    int32_t ObjectId = 0;
    int32_t OwnerId = 0;
    double LastYear = 0.0;              // simulated time reached, in years
    std::array<float, 256> DeathRate{}; // deaths per thousand per year, by whole age
    std::array<float, 256> BirthRate{}; // birth weight of one person, by whole age

    T_KOLONIA();
    T_KOLONIA(const T_KOLONIA&) = delete;
    T_KOLONIA& operator=(const T_KOLONIA&) = delete;

    void AddPeople(T_PEOPLE* person)
    {
        PeopleList.Add(person);
        CensusChanged();
    }
    void AddUnit(T_UNIT* unit) { UnitList.Add(unit); }
    void AddBild(T_BILD* building) { BildList.Add(building); }
    void AddZakon(T_ZAKON* law) { ZakonList.Add(law); }
    void AddResurs(T_RESURS* resource) { ResursList.Add(resource); }
    void ClearAll();
    void RemovePeople(T_PEOPLE* person)
    {
        PeopleList.Remove(person);
        CensusChanged();
    }

    int32_t CountMen() const { return CountSexes().Men; }
    int32_t CountWomen() const { return CountSexes().Women; }
    // Both counts in one walk.
    TSexCounts CountSexes() const;
    // Persons with Lo <= Age <= Hi, both ends inclusive.
    int32_t CountAge(float Lo, float Hi) const;
    // Every CountAge(i, i + 1) and CountAge(a, a) at once, in a single walk.
    TCensus TakeCensus() const;
    // The same census, without a walk when the colony is as the last Step left it: the step
    // counts its survivors and newborns as it goes. The colony's own operations note every other
    // change; code that changes persons' ages or PeopleList directly calls CensusChanged().
    const TCensus& Census() const;
    void CensusChanged() { censusValid_ = false; }

    // Advances simulated time: every person ages, some die, newborns join at the tail.
    TStepCounts Step(float Years);

    // The colony text file. Failures are thrown as TKolonFileError. A long save or load tells
    // `progress` how far it is now and then (see TFileProgress), on the calling thread.
    void SaveToFile(const std::string& FileName, const TFileProgress& progress = {}) const;
    void LoadFromFile(const std::string& FileName, const TFileProgress& progress = {});

    // Walks PeopleList from First; the visitor may change or remove the person it is given, so the
    // census is taken afresh afterwards.
    template <typename Visit> void ForEachPerson(Visit visit)
    {
        CensusChanged();
        T_OBJ* element = PeopleList.First;
        while (element != nullptr) {
            T_OBJ* next = element->Next;
            visit(static_cast<T_PEOPLE*>(element));
            element = next;
        }
    }
    template <typename Visit> void ForEachPerson(Visit visit) const
    {
        for (const T_OBJ* element = PeopleList.First; element != nullptr; element = element->Next) {
            PrefetchAhead(element);
            visit(static_cast<const T_PEOPLE*>(element));
        }
    }

private:
    mutable TCensus census_;
    mutable bool censusValid_ = false;
};
