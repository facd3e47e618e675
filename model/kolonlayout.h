// The colony file's layout: its labels, and every line of the header and of each member kind as
// the fields that stand on it, in order. Writing (kolonwrite.cpp) and reading (kolonread.cpp) both
// go by this one table, so they cannot disagree.
#pragma once

#include "kolonfile.h"
#include "members.h"

#include <concepts>
#include <string>
#include <type_traits>

namespace kolonfile {

struct TFileLabels {
    std::string Quadrant = Cp1251(" Квадрант");
    std::string Sector = Cp1251(" сектор");
    std::string Owner = Cp1251(" объект,владелец");
    std::string LastYear = Cp1251(" последний год");
    std::string Buildings = Cp1251(" количество зданий");
    std::string People = Cp1251(" количество людей");
    std::string Resources = Cp1251(" количество ресурсов");
    std::string Mechanisms = Cp1251(" количество механизмов");
    std::string Laws = Cp1251(" количество законов");
};

inline const TFileLabels& FileLabels()
{
    static const TFileLabels labels;
    return labels;
}

// A header or count line ends with its label, which reading skips with the rest of the line.
struct TLabel {
    const std::string& Text;
};

template <typename Field, typename Member>
concept FieldOf = std::same_as<std::remove_const_t<Field>, Member>;

// Every line of the file as the fields that stand on it, in order: `line(fields...)` once a line.
// Writing and reading both go by these, so they cannot disagree.
void HeaderLines(auto& line, auto& colony, const TFileLabels& labels)
{
    line(colony.Quadrant[0], colony.Quadrant[1], colony.Quadrant[2], TLabel{labels.Quadrant});
    line(colony.Sector[0], colony.Sector[1], colony.Sector[2], TLabel{labels.Sector});
    line(colony.ObjectId, colony.OwnerId, TLabel{labels.Owner});
    line(colony.LastYear, TLabel{labels.LastYear});
}
void Lines(auto& line, FieldOf<T_BILD> auto& building)
{
    line(building.Kind, building.Int1, building.Int2);
    line(building.Real1, building.Real2);
}
void Lines(auto& line, FieldOf<T_PEOPLE> auto& person)
{
    line(person.Sex, person.Age, person.Status, person.Factor);
    line(person.TraitA, person.TraitB);
    line(person.Int1, person.Int2, person.TraitC, person.Int3);
}
void Lines(auto& line, FieldOf<T_RESURS> auto& resource)
{
    line(resource.Kind, resource.Real1);
}
void Lines(auto& line, FieldOf<T_UNIT> auto& unit)
{
    line(unit.Kind, unit.Int1, unit.Int2);
    line(unit.Real1, unit.Int3);
}
void Lines(auto& line, FieldOf<T_ZAKON> auto& law)
{
    line(law.Kind, law.Real1);
}

} // namespace kolonfile
