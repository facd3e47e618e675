// Reading the colony file, all or nothing: the header and the groups by the number grammar, and
// the persons in the writer's own form read in bulk by several threads.
#include "fileerror.h"
#include "kolonfile.h"
#include "kolonlayout.h"
#include "loadpiece.h"
#include "peoplerun.h"
#include "quickread.h"
#include "replacementfile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

using namespace kolonfile;

namespace {

// A file of a few lines can promise two billion members, which past its end all read as zeros.
// Before a group is built, the members promised so far must fit in the colony's memory budget
// (or the load's own limit), with room to spare for the colony being replaced and everything
// else; otherwise the load fails at once instead of being killed for memory or running for hours.
class TMemberBudget {
public:
    TMemberBudget(uint64_t limit, TMemoryBudget& memory) : limit_(limit), memory_(memory) {}

    void Plan(int32_t count, std::size_t memberSize)
    {
        if (count <= 0)
            return;
        // The allocator's own bookkeeping comes on top of every member.
        planned_ += static_cast<uint64_t>(count) * (memberSize + 16);
        if (limit_ != 0 && planned_ > limit_)
            ThrowOutOfMemory();
        // The groups built before this one already hold their memory, so the machine's room
        // seen by a probe is already less by them: only what is new is asked for, and taken, so
        // that many small groups still bring a fresh probe once they use up what the last allowed.
        if (limit_ == 0 && planned_ > CheckAbove) {
            memory_.Take(planned_ - asked_); // std::bad_alloc: the load is out of memory
            asked_ = planned_;
        }
    }

private:
    // Below this the machine is not asked: a process with less room than that left could hardly
    // run at all, and the small loads that tests and scripts make by the thousand stay cheap.
    static constexpr uint64_t CheckAbove = uint64_t{4} << 20;
    uint64_t limit_;
    TMemoryBudget& memory_;
    uint64_t planned_ = 0;
    uint64_t asked_ = 0; // of planned_, taken from the memory budget
};

// A person's three lines as WriteColony writes them, at most this long.
constexpr std::size_t WrittenPersonReach = 8 * (quickread::IntegerReach + quickread::BlankReach) +
                                           2 * (quickread::RealReach + quickread::BlankReach) +
                                           3 * quickread::LineEndReach;

// A person's three lines in the writer's own form at p, which has WrittenPersonReach bytes to look
// at: the fields, with p moved past the lines. False for anything else, with p anywhere.
[[gnu::always_inline]] inline bool ParseWrittenPerson(const char*& p, TPersonRecord& person)
{
    using namespace quickread;
    int32_t sex = 0, status = 0;
    if (!(Integer(p, sex) && Blank(p) && SignedReal(p, person.Age) && Blank(p) && Integer(p, status) &&
          Blank(p) && SignedReal(p, person.Factor) && LineEnd(p) &&                           //
          Integer(p, person.TraitA) && Blank(p) && Integer(p, person.TraitB) && LineEnd(p) && //
          Integer(p, person.Int1) && Blank(p) && Integer(p, person.Int2) && Blank(p) &&
          Integer(p, person.TraitC) && Blank(p) && Integer(p, person.Int3) && LineEnd(p)))
        return false;
    person.Sex = static_cast<uint8_t>(sex);
    person.Status = static_cast<uint8_t>(status);
    return true;
}

// Nearly every person in a file is in the writer's own form, which is read here in one pass over
// the bytes; anything else (and the last few persons of the file) is left to the general reading,
// which reads the same three lines again from their start.
bool ReadWrittenPerson(TTextReader& in, T_PEOPLE& person)
{
    const char* p = in.Peek(WrittenPersonReach);
    TPersonRecord record;
    if (p == nullptr || !ParseWrittenPerson(p, record))
        return false;
    in.Advance(p);
    person.SetRecord(record);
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
template <typename Member> int32_t ReadCount(TLineReader& line, TMemberBudget& budget)
{
    int32_t count = 0;
    line(count);
    budget.Plan(count, sizeof(Member));
    return count;
}
template <typename Member, typename Add> void ReadGroup(TLineReader& line, TMemberBudget& budget, Add add)
{
    const int32_t count = ReadCount<Member>(line, budget);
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

// One person read by the rules, built as a birth builds it (three draws), then added.
void ReadOnePerson(T_KOLONIA& colony, TLineReader& line)
{
    std::unique_ptr<T_PEOPLE, void (*)(T_PEOPLE*)> person(colony.NewPerson(), &T_PEOPLE::Release);
    ReadMember(line, *person);
    colony.AddPeople(person.release());
}

// ---------------------------------------------------------------------------------------------
// Reading many persons at once
//
// A stretch of the file in memory is cut into chunks, one per thread, and each chunk reads the
// persons in the writer's own form that begin in it. Only the first chunk knows where a person
// begins; every other one starts at the first line in its stretch where a person in that form
// can be read, a guess. The guesses are then checked in order: a chunk counts only if it starts
// exactly where the chunk before it stopped, having read every person that begins before the
// next chunk's stretch. Everything after the first chunk that fails the check (or stops at a
// number in any other form) is dropped and read again, from where the checked persons end, by the
// next round or by the general rules. The persons taken are therefore exactly those the one-by-one
// reading would make of the same bytes, in the same order.

// Less than this is read by one thread: a thread would cost more than it saves (loadpiece.cpp).
const std::size_t& MinChunkBytes = LoadPieceBytes;
// The most of the file a round holds in memory.
constexpr std::size_t MaxAheadBytes = std::size_t{64} << 20;
// Persons built by one share when there are no bytes behind them (a file that ended early): 32768
// with pieces of 256 KiB, in proportion with smaller ones.
std::size_t MinZeroPersonsPerShare()
{
    return std::clamp<std::size_t>(LoadPieceBytes / 8, 1, std::size_t{1} << 15);
}
constexpr std::size_t ZeroPersonsPerRound = std::size_t{1} << 22;

struct TChunkRead {
    const char* Start = nullptr; // none: no person in the writer's own form begins in the stretch
    const char* End = nullptr;   // behind the last person read
    bool ReachedBound = false;   // read every person that begins before the stretch's end
    bool Failed = false;         // stopped at a person in another form
    std::vector<TPersonRecord> Persons;
};

// Reads persons in the writer's own form from `start` while they begin before `bound`, with the
// bytes in memory ending at `limit`.
void ReadChunk(const char* start, const char* bound, const char* limit, TChunkRead& chunk)
{
    chunk.Persons.clear();
    chunk.Persons.reserve(static_cast<std::size_t>(bound - start) / 64 + 1);
    chunk.Start = start;
    chunk.Failed = false;
    const char* p = start;
    TPersonRecord person;
    while (p < bound && static_cast<std::size_t>(limit - p) >= WrittenPersonReach) {
        const char* next = p;
        if (!ParseWrittenPerson(next, person)) {
            chunk.Failed = true;
            break;
        }
        chunk.Persons.push_back(person);
        p = next;
    }
    chunk.End = p;
    chunk.ReachedBound = p >= bound;
}

// The first line start in from..bound-1 where a person in the writer's own form can be read, or
// nullptr. The byte before `from` is in memory.
const char* FindPersonStart(const char* from, const char* bound, const char* limit)
{
    const char* p = from - 1;
    while (p < bound) {
        const auto* lineEnd =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(bound - p)));
        if (lineEnd == nullptr || lineEnd + 1 >= bound)
            return nullptr;
        const char* candidate = lineEnd + 1;
        if (static_cast<std::size_t>(limit - candidate) < WrittenPersonReach)
            return nullptr;
        const char* q = candidate;
        if (TPersonRecord person; ParseWrittenPerson(q, person))
            return candidate;
        p = candidate;
    }
    return nullptr;
}

// Even shares of count items for at most `threads` threads, none smaller than `least`.
std::vector<std::size_t> EvenBounds(std::size_t count, unsigned threads, std::size_t least)
{
    const std::size_t shares = std::max<std::size_t>(1, std::min<std::size_t>(threads, count / least));
    std::vector<std::size_t> bounds(shares + 1);
    for (std::size_t k = 0; k <= shares; ++k)
        bounds[k] = count * k / shares;
    return bounds;
}

class TPeopleReader {
public:
    TPeopleReader(T_KOLONIA& colony, TLineReader& line, unsigned threads, const TFileProgress& progress)
        : colony_(colony), line_(line), in_(line.In), threads_(threads), progress_(progress)
    {
    }

    void Read(int32_t promised)
    {
        const std::size_t count = promised > 0 ? static_cast<std::size_t>(promised) : 0;
        std::size_t remaining = count;
        while (remaining > 0) {
            if (in_.AtEnd()) {
                AddZeros(remaining, count);
                break;
            }
            const std::size_t taken = Round(remaining);
            remaining -= taken;
            if (taken == 0) {
                // Not in the writer's own form here: the general rules read a stretch, longer
                // each time in a row, so that a file in another form costs few wasted rounds.
                for (std::size_t i = 0; i < stretch_ && remaining > 0 && !in_.AtEnd(); ++i, --remaining) {
                    ReadOnePerson(colony_, line_);
                    if (i % 4096 == 4095)
                        Report(count - remaining, count);
                }
                stretch_ = std::min<std::size_t>(stretch_ * 2, std::size_t{1} << 16);
            }
            Report(count - remaining, count);
        }
    }

private:
    void Report(std::size_t done, std::size_t count) const
    {
        if (progress_)
            progress_(static_cast<double>(done) / static_cast<double>(count));
    }

    // Reads what one round can of the remaining persons in the writer's own form; how many.
    std::size_t Round(std::size_t remaining)
    {
        // No person in that form is longer than its reach, so what is read ahead need hold no more.
        const std::size_t want =
            remaining < MaxAheadBytes / WrittenPersonReach ? remaining * WrittenPersonReach : MaxAheadBytes;
        const std::string_view text = in_.Ahead(std::min(ahead_, want), threads_, &colony_.Team());
        const char* begin = text.data();
        const char* limit = begin + text.size();
        const auto shares = static_cast<unsigned>(
            std::clamp<std::size_t>(text.size() / MinChunkBytes, 1, std::max(threads_, 1u)));
        if (chunks_.size() < shares)
            chunks_.resize(shares);
        auto stretchStart = [&](unsigned k) { return begin + text.size() / shares * k; };
        RunShares(&colony_.Team(), shares, [&](unsigned k) {
            const char* bound = k + 1 < shares ? stretchStart(k + 1) : limit;
            const char* start = k == 0 ? begin : FindPersonStart(stretchStart(k), bound, limit);
            if (start == nullptr) {
                chunks_[k].Start = nullptr;
                chunks_[k].Persons.clear();
                return;
            }
            ReadChunk(start, bound, limit, chunks_[k]);
        });

        // The chunks that start where the checked persons end.
        const char* end = begin;
        bool whole = true; // every chunk taken read all of its stretch
        bounds_.assign(1, 0);
        for (unsigned k = 0; k < shares; ++k) {
            const TChunkRead& chunk = chunks_[k];
            if (chunk.Start != end) {
                whole = false;
                break;
            }
            const std::size_t taken = bounds_.back();
            const std::size_t n = std::min(chunk.Persons.size(), remaining - taken);
            if (n < chunk.Persons.size()) {
                // The count is met inside the chunk: its end is behind the last person asked for.
                end = chunk.Start;
                TPersonRecord person;
                for (std::size_t i = 0; i < n; ++i)
                    ParseWrittenPerson(end, person);
            } else {
                end = chunk.End;
            }
            bounds_.push_back(taken + n);
            if (!chunk.ReachedBound || taken + n == remaining) {
                whole = !chunk.Failed;
                break;
            }
        }
        const std::size_t taken = bounds_.back();
        AddPeopleInBulk(
            colony_, bounds_,
            [&](unsigned k, std::size_t i) -> const TPersonRecord& {
                return chunks_[k].Persons[i - bounds_[k]];
            },
            remaining);
        // Each person made the three draws of a birth; the file's fields replace what they drew.
        colony_.Random().Skip(uint64_t{3} * taken);
        in_.Advance(end);

        // A round that ran into another form reads less ahead next time, so that the work
        // of dropped chunks stays in proportion to the persons read; one that went well, a larger.
        const auto used = static_cast<std::size_t>(end - begin);
        ahead_ = whole ? std::min(MaxAheadBytes, std::max(ahead_, text.size()) * 2)
                       : std::max(MinChunkBytes, used * 2);
        if (taken > 0)
            stretch_ = 1;
        return taken;
    }

    // The persons of a file that ended early: all numbers 0, three draws each.
    void AddZeros(std::size_t remaining, std::size_t count)
    {
        while (remaining > 0) {
            const std::size_t n = std::min(remaining, ZeroPersonsPerRound);
            const std::vector<std::size_t> bounds = EvenBounds(n, threads_, MinZeroPersonsPerShare());
            AddPeopleInBulk(
                colony_, bounds, [](unsigned, std::size_t) { return TPersonRecord{}; }, remaining);
            colony_.Random().Skip(uint64_t{3} * n);
            remaining -= n;
            Report(count - remaining, count);
        }
    }

    T_KOLONIA& colony_;
    TLineReader& line_;
    TTextReader& in_;
    unsigned threads_;
    const TFileProgress& progress_;
    std::size_t ahead_ = MaxAheadBytes / 4;
    std::size_t stretch_ = 1;
    std::vector<TChunkRead> chunks_;
    std::vector<std::size_t> bounds_;
};

// The load as one pass over the text into a fresh colony.
void ReadInto(T_KOLONIA& colony, TTextReader& in, uint64_t memoryLimit, unsigned threads,
              const TFileProgress& progress)
{
    TLineReader line(in);
    HeaderLines(line, colony, FileLabels());
    TMemberBudget budget(memoryLimit, colony.MemoryBudget());
    ReadGroup<T_BILD>(line, budget, [&](T_BILD* building) { colony.AddBild(building); });
    TPeopleReader(colony, line, threads, progress).Read(ReadCount<T_PEOPLE>(line, budget));
    ReadGroup<T_RESURS>(line, budget, [&](T_RESURS* resource) { colony.AddResurs(resource); });
    ReadGroup<T_UNIT>(line, budget, [&](T_UNIT* unit) { colony.AddUnit(unit); });
    ReadGroup<T_ZAKON>(line, budget, [&](T_ZAKON* law) { colony.AddZakon(law); });
}

// Takes over the loaded lists and header fields; the replaced members go with `loaded`.
void Adopt(T_KOLONIA& colony, T_KOLONIA& loaded)
{
    colony.SwapPeople(loaded);
    colony.UnitList.Swap(loaded.UnitList);
    colony.BildList.Swap(loaded.BildList);
    colony.ZakonList.Swap(loaded.ZakonList);
    colony.ResursList.Swap(loaded.ResursList);
    std::memcpy(colony.Quadrant, loaded.Quadrant, sizeof colony.Quadrant);
    std::memcpy(colony.Sector, loaded.Sector, sizeof colony.Sector);
    colony.ObjectId = loaded.ObjectId;
    colony.OwnerId = loaded.OwnerId;
    colony.LastYear = loaded.LastYear;
}

} // namespace

void ReadColony(T_KOLONIA& colony, TTextReader& in, const std::function<void()>& finish, uint64_t memoryLimit,
                const TFileProgress& progress)
{
    // The colony's generator advances only with a load that succeeds.
    try {
        T_KOLONIA loaded(colony.Pool(), colony.Random(), &colony.Team());
        ReadInto(loaded, in, memoryLimit, colony.ThreadBudget(), progress);
        if (finish)
            finish();
        Adopt(colony, loaded);
        colony.Random() = loaded.Random();
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

void T_KOLONIA::LoadFromFile(const std::string& FileName, const TFileProgress& progress)
{
    TInputFile file(FileName);
    TTextReader in(file.Fd());
    ReadColony(
        *this, in, [&] { file.Close(); }, 0, progress);
}
