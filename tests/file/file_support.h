// Shared helpers of the colony file tests: whole-file reads and writes, and a colony with members
// of every kind; scratch folders come from scratch_dir.h.
#pragma once

#include "kolonfile.h"
#include "load_check.h"
#include "random.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using loadcheck::Snapshot;
// The file text of a colony, as written to memory.
inline std::string Text(const T_KOLONIA& colony)
{
    return loadcheck::ColonyText(colony);
}

// Loads a text held in memory.
inline void LoadText(T_KOLONIA& colony, const std::string& text)
{
    TTextReader in(text);
    ReadColony(colony, in);
}

// A colony with members of every kind and awkward values.
inline void FillSample(T_KOLONIA& colony)
{
    colony.Quadrant[0] = 1;
    colony.Quadrant[1] = 128;
    colony.Quadrant[2] = 255;
    colony.Sector[0] = 7;
    colony.Sector[2] = 9;
    colony.ObjectId = -2147483647 - 1;
    colony.OwnerId = 2147483647;
    colony.LastYear = 1234.5678901234567;
    for (int i = 0; i < 3; ++i) {
        auto* building = new T_BILD(i - 1);
        building->Int1 = -i * 1000;
        building->Int2 = i;
        building->Real1 = 0.1f * static_cast<float>(i);
        building->Real2 = -3.0e38f;
        colony.AddBild(building);
    }
    for (int i = 0; i < 4; ++i) {
        auto* person = colony.NewPerson();
        person->Age = static_cast<float>(i) * 17.25f;
        person->Status = static_cast<uint8_t>(200 + i);
        person->Int1 = -i;
        person->Int2 = i * 100000;
        person->TraitC = 77;
        person->Int3 = -2147483647 - 1;
        colony.AddPeople(person);
    }
    colony.ForEachPerson([](T_PEOPLE* person) {
        if (person->Int1 == -3) {
            person->Age = -0.0f;
            person->Factor = 1.0e-45f; // the smallest subnormal single
        }
    });
    for (int i = 0; i < 2; ++i) {
        auto* resource = new T_RESURS(i + 5);
        resource->Real1 = i == 0 ? 1.7976931348623157e308 : -2.2250738585072014e-308;
        colony.AddResurs(resource);
    }
    auto* unit = new T_UNIT(42);
    unit->Int1 = 1;
    unit->Int2 = -1;
    unit->Real1 = 3.14159274f;
    unit->Int3 = 65536;
    colony.AddUnit(unit);
    auto* law = new T_ZAKON();
    law->Kind = 3;
    law->Real1 = 0.8f;
    colony.AddZakon(law);
}
