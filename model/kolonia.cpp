#include "kolonia.h"

namespace {

// Deaths per thousand per year for whole ages 0..127; older persons always die.
constexpr float InitialDeathRate[128] = {
    30, 20, 10, 5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, //
    18, 19, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, //
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, //
    10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, //
    25, 26, 27, 28, 29, 30, 30, 30, 35, 40, 45, 50, 55, 60, 65, 70, //
    72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, //
    88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, //
};

// Birth weight of one person, for whole ages 0..127; nobody older bears children.
constexpr float InitialBirthRate[128] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,  0,  0,  0,  0,  // 0..12
    1,    10,   20,   50,   100,  100,  100,  90,   80, 70, 60, 50, 40, // 13..25
    30,   25,   20,   15,   10,   5,                                    // 26..31
    4,    4,    4,    3,    3,    3,    3,    2,    2,  2,  2,  2,  2,  // 32..44
    1,    1,    1,    1,    1,    1,    1,    1,    1,  1,  1,  1,  1,  // 45..57
    1,    1,    1,    1,    1,    1,    1,    1,    1,                  // 58..66
    0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f,                     // 67..74
    // 75..127 stay 0
};

} // namespace

T_KOLONIA::T_KOLONIA()
{
    for (int age = 0; age < 256; ++age) {
        DeathRate[age] = age < 128 ? InitialDeathRate[age] : 1000.0f;
        BirthRate[age] = age < 128 ? InitialBirthRate[age] : 0.0f;
    }
}

void T_KOLONIA::ClearAll()
{
    PeopleList.Clear();
    CensusChanged();
    UnitList.Clear();
    BildList.Clear();
    ZakonList.Clear();
    ResursList.Clear();
}

TSexCounts T_KOLONIA::CountSexes() const
{
    TSexCounts counts;
    ForEachPerson([&](const T_PEOPLE* person) {
        counts.Men += person->Sex == 1;
        counts.Women += person->Sex == 0;
    });
    return counts;
}

int32_t T_KOLONIA::CountAge(float Lo, float Hi) const
{
    int32_t count = 0;
    ForEachPerson([&](const T_PEOPLE* person) { count += Lo <= person->Age && person->Age <= Hi; });
    return count;
}

TCensus T_KOLONIA::TakeCensus() const
{
    TCensusTally tally;
    ForEachPerson([&](const T_PEOPLE* person) { tally.Count(person->Age); });
    return tally.Census();
}

const TCensus& T_KOLONIA::Census() const
{
    if (!censusValid_) {
        census_ = TakeCensus();
        censusValid_ = true;
    }
    return census_;
}
