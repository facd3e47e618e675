#include "kolonfile.h"

#include "fileerror.h"
#include "files.h"
#include "quickread.h"
#include "random.h"

#include <concepts>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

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
    // Below this the machine is not asked: a process with less room than that left could hardly
    // run at all, and the small loads that tests and scripts make by the thousand stay cheap.
    static constexpr uint64_t CheckAbove = uint64_t{4} << 20;
    uint64_t limit_;
    uint64_t planned_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The layout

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

// ---------------------------------------------------------------------------------------------
// Writing

// One line: its numbers separated by blanks, integers and reals in their written forms, the
// label right after them, then the line end.
class TLineWriter {
public:
    explicit TLineWriter(TTextWriter& out) : out_(out) {}

    template <typename... Fields> void operator()(const Fields&... fields)
    {
        bool first = true;
        (Put(fields, first), ...);
        out_.EndLine();
    }

private:
    void Put(const TLabel& label, bool&) { out_.Bytes(label.Text); }
    void Put(const TAge& age, bool& first) { Put(static_cast<float>(age), first); }
    template <typename Number> void Put(Number value, bool& first)
    {
        if (!first)
            out_.Blank();
        first = false;
        if constexpr (std::is_floating_point_v<Number>)
            out_.Real(value);
        else
            out_.Integer(value);
    }

    TTextWriter& out_;
};

// A group: the count with its label, then every member's lines.
template <typename Member> void WriteGroup(TLineWriter& line, const T_SPISOK& list, const std::string& label)
{
    line(list.Count, TLabel{label});
    for (const T_OBJ* element = list.First; element != nullptr; element = element->Next)
        Lines(line, *static_cast<const Member*>(element));
}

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

// One line by the general rules: its numbers in order, then the rest of the line is skipped.
class TLineReader {
public:
    explicit TLineReader(TTextReader& in) : In(in) {}

    template <typename... Fields> void operator()(Fields&&... fields)
    {
        (Get(fields), ...);
        In.SkipLine();
    }

    TTextReader& In;

private:
    void Get(const TLabel&) {}
    void Get(uint8_t& field) { field = static_cast<uint8_t>(In.ReadInteger()); } // low 8 bits
    void Get(int32_t& field) { field = In.ReadInteger(); }
    void Get(float& field) { field = In.ReadSingle(); }
    void Get(TAge& field) { field = In.ReadSingle(); }
    void Get(double& field) { field = In.ReadDouble(); }
};

void ReadMember(TLineReader& line, auto& member)
{
    Lines(line, member);
}
void ReadMember(TLineReader& line, T_PEOPLE& person)
{
    if (!ReadWrittenPerson(line.In, person))
        Lines(line, person);
}

// A group: its count, then that many members, each added as soon as it is read. The count must
// fit the budget before any member is built. The members' kinds are read over whatever the
// constructor gives; a person is built with the three draws of a birth.
template <typename Member, typename Add> void ReadGroup(TLineReader& line, TMemberBudget& budget, Add add)
{
    int32_t count = 0;
    line(count);
    budget.Plan(count, sizeof(Member));
    for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<Member> member;
        if constexpr (std::is_default_constructible_v<Member>)
            member = std::make_unique<Member>();
        else
            member = std::make_unique<Member>(0);
        ReadMember(line, *member);
        add(member.release());
    }
}

// The load as one pass over the text into a fresh colony.
void ReadInto(T_KOLONIA& colony, TTextReader& in, uint64_t memoryLimit)
{
    TLineReader line(in);
    HeaderLines(line, colony, FileLabels());
    TMemberBudget budget(memoryLimit);
    ReadGroup<T_BILD>(line, budget, [&](T_BILD* building) { colony.AddBild(building); });
    ReadGroup<T_PEOPLE>(line, budget, [&](T_PEOPLE* person) { colony.AddPeople(person); });
    ReadGroup<T_RESURS>(line, budget, [&](T_RESURS* resource) { colony.AddResurs(resource); });
    ReadGroup<T_UNIT>(line, budget, [&](T_UNIT* unit) { colony.AddUnit(unit); });
    ReadGroup<T_ZAKON>(line, budget, [&](T_ZAKON* law) { colony.AddZakon(law); });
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
    TLineWriter line(out);
    HeaderLines(line, colony, labels);
    WriteGroup<T_BILD>(line, colony.BildList, labels.Buildings);
    WriteGroup<T_PEOPLE>(line, colony.PeopleList, labels.People);
    WriteGroup<T_RESURS>(line, colony.ResursList, labels.Resources);
    WriteGroup<T_UNIT>(line, colony.UnitList, labels.Mechanisms);
    WriteGroup<T_ZAKON>(line, colony.ZakonList, labels.Laws);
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
