#include "kolonfile.h"

#include "fileerror.h"
#include "files.h"
#include "quickread.h"
#include "random.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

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

const TFileLabels& FileLabels()
{
    static const TFileLabels labels;
    return labels;
}

template <typename Member, typename Write> void WriteGroup(const T_SPISOK& list, Write write)
{
    for (const T_OBJ* element = list.First; element != nullptr; element = element->Next)
        write(*static_cast<const Member*>(element));
}

// ---------------------------------------------------------------------------------------------
// Room for members

// A file of a few lines can promise two billion members, which past its end all read as zeros.
// Before a group is built, the members promised so far must fit in what the machine can give,
// with room to spare for the colony being replaced and everything else; otherwise the load fails
// at once instead of being killed for memory or running for hours.
class TMemberBudget {
public:
    explicit TMemberBudget(uint64_t limit) : limit_(limit) {}

    void Plan(int32_t count, std::size_t memberSize)
    {
        if (count <= 0)
            return;
        // The allocator's own bookkeeping comes on top of every member.
        planned_ += static_cast<uint64_t>(count) * (memberSize + 16);
        const bool fits = limit_ != 0 ? planned_ <= limit_
                                      : planned_ <= CheckAbove || planned_ <= AvailableMemory() / 4 * 3;
        if (!fits)
            ThrowOutOfMemory();
    }

private:
    // Below this the machine is not asked.
    static constexpr uint64_t CheckAbove = uint64_t{64} << 20;
    uint64_t limit_;
    uint64_t planned_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Reading

// A person's three lines as WriteColony writes them, at most this long.
constexpr std::size_t WrittenPersonReach = 8 * (quickread::IntegerReach + quickread::BlankReach) +
                                           2 * (quickread::RealReach + quickread::BlankReach) +
                                           3 * quickread::LineEndReach;

// Nearly every person in a file is in the writer's own form, which is read here in one pass over
// the bytes; anything else (and the last few persons of the file) is left to the general reading,
// which reads the same three lines again from their start.
bool ReadWrittenPerson(TTextReader& in, T_PEOPLE& person)
{
    const char* p = in.Peek(WrittenPersonReach);
    if (p == nullptr)
        return false;
    using namespace quickread;
    int32_t sex = 0, status = 0, traitA = 0, traitB = 0, int1 = 0, int2 = 0, traitC = 0, int3 = 0;
    float age = 0, factor = 0;
    if (!(Integer(p, sex) && Blank(p) && SignedReal(p, age) && Blank(p) && Integer(p, status) && Blank(p) &&
          SignedReal(p, factor) && LineEnd(p) &&                                //
          Integer(p, traitA) && Blank(p) && Integer(p, traitB) && LineEnd(p) && //
          Integer(p, int1) && Blank(p) && Integer(p, int2) && Blank(p) && Integer(p, traitC) && Blank(p) &&
          Integer(p, int3) && LineEnd(p)))
        return false;
    in.Advance(p);
    person.Sex = static_cast<uint8_t>(sex);
    person.Age = age;
    person.Status = static_cast<uint8_t>(status);
    person.Factor = factor;
    person.TraitA = traitA;
    person.TraitB = traitB;
    person.Int1 = int1;
    person.Int2 = int2;
    person.TraitC = traitC;
    person.Int3 = int3;
    return true;
}

void ReadPerson(TTextReader& in, T_PEOPLE& person)
{
    person.Sex = static_cast<uint8_t>(in.ReadInteger());
    person.Age = in.ReadSingle();
    person.Status = static_cast<uint8_t>(in.ReadInteger());
    person.Factor = in.ReadSingle();
    in.SkipLine();
    person.TraitA = in.ReadInteger();
    person.TraitB = in.ReadInteger();
    in.SkipLine();
    person.Int1 = in.ReadInteger();
    person.Int2 = in.ReadInteger();
    person.TraitC = in.ReadInteger();
    person.Int3 = in.ReadInteger();
    in.SkipLine();
}

// The load as one pass over the text into a fresh colony.
void ReadInto(T_KOLONIA& colony, TTextReader& in, uint64_t memoryLimit)
{
    for (uint8_t& coordinate : colony.Quadrant)
        coordinate = static_cast<uint8_t>(in.ReadInteger()); // low 8 bits
    in.SkipLine();
    for (uint8_t& coordinate : colony.Sector)
        coordinate = static_cast<uint8_t>(in.ReadInteger());
    in.SkipLine();
    colony.ObjectId = in.ReadInteger();
    colony.OwnerId = in.ReadInteger();
    in.SkipLine();
    colony.LastYear = in.ReadDouble();
    in.SkipLine();

    TMemberBudget budget(memoryLimit);
    int32_t count = in.ReadInteger();
    in.SkipLine();
    budget.Plan(count, sizeof(T_BILD));
    for (int32_t i = 0; i < count; ++i) {
        auto building = std::make_unique<T_BILD>(1);
        building->Kind = in.ReadInteger();
        building->Int1 = in.ReadInteger();
        building->Int2 = in.ReadInteger();
        in.SkipLine();
        building->Real1 = in.ReadSingle();
        building->Real2 = in.ReadSingle();
        in.SkipLine();
        colony.AddBild(building.release());
    }

    count = in.ReadInteger();
    in.SkipLine();
    budget.Plan(count, sizeof(T_PEOPLE));
    for (int32_t i = 0; i < count; ++i) {
        auto person = std::make_unique<T_PEOPLE>(); // the three draws of a birth
        if (!ReadWrittenPerson(in, *person))
            ReadPerson(in, *person);
        colony.AddPeople(person.release());
    }

    count = in.ReadInteger();
    in.SkipLine();
    budget.Plan(count, sizeof(T_RESURS));
    for (int32_t i = 0; i < count; ++i) {
        auto resource = std::make_unique<T_RESURS>(0);
        resource->Kind = in.ReadInteger();
        resource->Real1 = in.ReadDouble();
        in.SkipLine();
        colony.AddResurs(resource.release());
    }

    count = in.ReadInteger();
    in.SkipLine();
    budget.Plan(count, sizeof(T_UNIT));
    for (int32_t i = 0; i < count; ++i) {
        auto unit = std::make_unique<T_UNIT>(0);
        unit->Kind = in.ReadInteger();
        unit->Int1 = in.ReadInteger();
        unit->Int2 = in.ReadInteger();
        in.SkipLine();
        unit->Real1 = in.ReadSingle();
        unit->Int3 = in.ReadInteger();
        in.SkipLine();
        colony.AddUnit(unit.release());
    }

    count = in.ReadInteger();
    in.SkipLine();
    budget.Plan(count, sizeof(T_ZAKON));
    for (int32_t i = 0; i < count; ++i) {
        auto law = std::make_unique<T_ZAKON>();
        law->Kind = in.ReadInteger();
        law->Real1 = in.ReadSingle();
        in.SkipLine();
        colony.AddZakon(law.release());
    }
}

// Takes over the loaded lists and header fields; the replaced members go with `loaded`.
void Adopt(T_KOLONIA& colony, T_KOLONIA& loaded)
{
    colony.PeopleList.Swap(loaded.PeopleList);
    colony.UnitList.Swap(loaded.UnitList);
    colony.BildList.Swap(loaded.BildList);
    colony.ZakonList.Swap(loaded.ZakonList);
    colony.ResursList.Swap(loaded.ResursList);
    colony.CensusChanged();
    std::memcpy(colony.Quadrant, loaded.Quadrant, sizeof colony.Quadrant);
    std::memcpy(colony.Sector, loaded.Sector, sizeof colony.Sector);
    colony.ObjectId = loaded.ObjectId;
    colony.OwnerId = loaded.OwnerId;
    colony.LastYear = loaded.LastYear;
}

} // namespace

std::string Cp1251(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            continue;
        }
        unsigned code = 0;
        if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            code = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            ++i;
        }
        if (code >= 0x410 && code <= 0x44F)
            out += static_cast<char>(0xC0 + (code - 0x410)); // А..я
        else if (code == 0x401)
            out += '\xA8'; // Ё
        else if (code == 0x451)
            out += '\xB8'; // ё
        else
            out += '?';
    }
    return out;
}

void WriteColony(const T_KOLONIA& colony, TTextWriter& out)
{
    const TFileLabels& labels = FileLabels();
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            out.Blank();
        out.Integer(colony.Quadrant[i]);
    }
    out.Bytes(labels.Quadrant);
    out.EndLine();
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            out.Blank();
        out.Integer(colony.Sector[i]);
    }
    out.Bytes(labels.Sector);
    out.EndLine();
    out.Integer(colony.ObjectId);
    out.Blank();
    out.Integer(colony.OwnerId);
    out.Bytes(labels.Owner);
    out.EndLine();
    out.Real(colony.LastYear);
    out.Bytes(labels.LastYear);
    out.EndLine();

    out.Integer(colony.BildList.Count);
    out.Bytes(labels.Buildings);
    out.EndLine();
    WriteGroup<T_BILD>(colony.BildList, [&](const T_BILD& building) {
        out.Integer(building.Kind);
        out.Blank();
        out.Integer(building.Int1);
        out.Blank();
        out.Integer(building.Int2);
        out.EndLine();
        out.Real(building.Real1);
        out.Blank();
        out.Real(building.Real2);
        out.EndLine();
    });

    out.Integer(colony.PeopleList.Count);
    out.Bytes(labels.People);
    out.EndLine();
    WriteGroup<T_PEOPLE>(colony.PeopleList, [&](const T_PEOPLE& person) {
        out.Integer(person.Sex);
        out.Blank();
        out.Real(person.Age);
        out.Blank();
        out.Integer(person.Status);
        out.Blank();
        out.Real(person.Factor);
        out.EndLine();
        out.Integer(person.TraitA);
        out.Blank();
        out.Integer(person.TraitB);
        out.EndLine();
        out.Integer(person.Int1);
        out.Blank();
        out.Integer(person.Int2);
        out.Blank();
        out.Integer(person.TraitC);
        out.Blank();
        out.Integer(person.Int3);
        out.EndLine();
    });

    out.Integer(colony.ResursList.Count);
    out.Bytes(labels.Resources);
    out.EndLine();
    WriteGroup<T_RESURS>(colony.ResursList, [&](const T_RESURS& resource) {
        out.Integer(resource.Kind);
        out.Blank();
        out.Real(resource.Real1);
        out.EndLine();
    });

    out.Integer(colony.UnitList.Count);
    out.Bytes(labels.Mechanisms);
    out.EndLine();
    WriteGroup<T_UNIT>(colony.UnitList, [&](const T_UNIT& unit) {
        out.Integer(unit.Kind);
        out.Blank();
        out.Integer(unit.Int1);
        out.Blank();
        out.Integer(unit.Int2);
        out.EndLine();
        out.Real(unit.Real1);
        out.Blank();
        out.Integer(unit.Int3);
        out.EndLine();
    });

    out.Integer(colony.ZakonList.Count);
    out.Bytes(labels.Laws);
    out.EndLine();
    WriteGroup<T_ZAKON>(colony.ZakonList, [&](const T_ZAKON& law) {
        out.Integer(law.Kind);
        out.Blank();
        out.Real(law.Real1);
        out.EndLine();
    });
}

void ReadColony(T_KOLONIA& colony, TTextReader& in, const std::function<void()>& finish, uint64_t memoryLimit)
{
    const uint32_t state = RandomState;
    try {
        T_KOLONIA loaded;
        ReadInto(loaded, in, memoryLimit);
        if (finish)
            finish();
        Adopt(colony, loaded);
    } catch (const std::bad_alloc&) {
        RandomState = state;
        ThrowOutOfMemory();
    } catch (...) {
        RandomState = state;
        throw;
    }
}

void T_KOLONIA::SaveToFile(const std::string& FileName) const
{
    try {
        TReplacementFile file(FileName);
        TTextWriter out(file.Fd());
        WriteColony(*this, out);
        out.Finish();
        file.Commit();
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

void T_KOLONIA::LoadFromFile(const std::string& FileName)
{
    TInputFile file(FileName);
    TTextReader in(file.Fd());
    ReadColony(*this, in, [&] { file.Close(); });
}
