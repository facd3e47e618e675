// The yearly step: ageing, deaths by DeathRate, births by BirthRate, in a fixed order of draws.
#include "kolonia.h"
#include "pool.h"
#include "random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Converts a double that is already whole to int64, saturating; not-a-number gives 0.
int64_t SaturateToInt64(double whole)
{
    if (std::isnan(whole))
        return 0;
    if (whole >= 0x1p63)
        return std::numeric_limits<int64_t>::max();
    if (whole < -0x1p63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(whole);
}

// Round to nearest, ties to even (the default floating-point rounding mode).
int64_t RoundHalfEven(double value)
{
    return SaturateToInt64(std::nearbyint(value));
}

int64_t TruncToInt64(double value)
{
    return SaturateToInt64(std::trunc(value));
}

// The bound a draw takes: wider than 32 bits when it must be, and a negative one taken as an
// unsigned 32-bit number, as the 32-bit generator takes every bound.
uint64_t DrawBound(int64_t bound)
{
    return bound < 0 ? static_cast<uint32_t>(bound) : static_cast<uint64_t>(bound);
}

// The death table row for an age just increased: whole ages outside 0..255 use the nearest end,
// row 0 below and row 255 (certain death) above; an age that is not a number uses row 255.
int DeathRow(float age)
{
    if (age > -1.0f && age < 256.0f)
        return static_cast<int>(age);
    return age <= -1.0f ? 0 : 255;
}

// The element after `element`, which is `next`. Persons lie in memory in list order, so the next one
// is almost always the very next slot; stepping there by arithmetic, with the loaded link only
// confirming it, lets the processor start on the next person before this one's link has arrived
// instead of waiting for every load in turn.
T_OBJ* FollowNext(T_OBJ* element, T_OBJ* next)
{
    uintptr_t guess = reinterpret_cast<uintptr_t>(element) + sizeof(T_PEOPLE);
    if (reinterpret_cast<uintptr_t>(next) != guess)
        return next;
    asm("" : "+r"(guess)); // keeps the compiler from replacing the guess by the loaded link
    return reinterpret_cast<T_OBJ*>(guess);
}

// Packs the survivors of a walk into the pool, the way a flat array is compacted: a death frees a
// slot, and the survivors after it move down over it, so list order stays memory order and the
// next walk reads memory in sequence. Packing works on runs of persons that lie in consecutive
// slots; within a run, the slots the walk has left are exactly the run's own, so no slot needs a
// look-up until the run ends, when the pool's record is brought up to date at once.
class TPacker {
public:
    explicit TPacker(TSlotPool& pool) : pool_(pool) {}

    // Notes a person the walk reaches, before it is judged.
    void Visit(const T_PEOPLE* person)
    {
        const size_t slot = pool_.IndexOf(person);
        if (slot != runEnd_) {
            Flush();
            runStart_ = packTo_ = slot;
        }
        runEnd_ = slot + 1;
    }
    // Packs a survivor just visited and returns it at its place. Survivors slide down only while
    // the free slots lie within a short window behind, so that the slot written is one the walk
    // read a moment ago and is still cached; a longer stretch of free slots stays behind for
    // newborns to fill, and a new run starts.
    T_PEOPLE* Keep(T_PEOPLE* person)
    {
        const size_t slot = runEnd_ - 1;
        if (packTo_ == slot) {
            ++packTo_;
            return person;
        }
        if (slot - packTo_ <= Window)
            return person->MoveTo(packTo_++);
        Flush();
        runStart_ = slot;
        packTo_ = runEnd_;
        return person;
    }
    // Brings the pool's record of taken slots up to date for the current run.
    void Flush()
    {
        pool_.MarkRange(runStart_, packTo_, true);
        pool_.MarkRange(packTo_, runEnd_, false);
        runStart_ = packTo_ = runEnd_;
    }

private:
    static constexpr size_t Window = 2048;

    TSlotPool& pool_;
    size_t runStart_ = 0;
    size_t packTo_ = 0;
    size_t runEnd_ = 0;
};

} // namespace

T_STEPCOUNTS T_KOLONIA::Step(float Years)
{
    const double old = LastYear;
    LastYear = LastYear + static_cast<double>(Years);
    const float d = static_cast<float>((LastYear - old) * 1000.0); // thousandths of a year

    // Everything that depends on d alone is worked out once per step.
    const double ageIncrease = static_cast<double>(d) / 1000.0;
    const int64_t deathBound = RoundHalfEven(d);
    int64_t deathLimit[256];
    for (int age = 0; age < 256; ++age)
        deathLimit[age] = TruncToInt64(static_cast<double>(DeathRate[age]) * d / 1000.0);

    // Ageing and deaths in one walk that also counts the survivors' ages, for the births and for
    // the next picture; the survivors are packed as the walk goes (TPacker).
    T_STEPCOUNTS counts;
    T_CENSUS census;
    TSlotPool& pool = T_PEOPLE::Pool();
    TPacker packer(pool);
    const uint64_t deathDrawBound = DrawBound(deathBound);
    TLocalRandom random;
    T_OBJ* kept = nullptr; // the last survivor, at its new place
    T_OBJ* element = PeopleList.First;
    PeopleList.First = nullptr;
    while (element != nullptr) {
        T_OBJ* const next = element->Next;
        PrefetchAhead(element);
        auto* person = static_cast<T_PEOPLE*>(element);
        const bool pooled = pool.Owns(person);
        if (pooled)
            packer.Visit(person);
        // The new age is stored only where the survivor ends up: a person that moves leaves its old
        // slot unwritten, so that memory need not be written back.
        const float age = static_cast<float>(static_cast<double>(person->Age) + ageIncrease);
        const uint64_t r = random.NextWide(deathDrawBound);
        const int64_t limit = deathLimit[DeathRow(age)];
        if (limit > 0 && r < static_cast<uint64_t>(limit)) {
            delete person;
            --PeopleList.Count;
            ++counts.Deaths;
        } else {
            census.Count(age);
            if (pooled)
                person = packer.Keep(person);
            person->Age = age;
            person->Prev = kept;
            if (kept == nullptr)
                PeopleList.First = person;
            else
                kept->Next = person;
            kept = person;
        }
        element = FollowNext(element, next);
    }
    packer.Flush();
    if (kept != nullptr)
        kept->Next = nullptr;
    PeopleList.Last = kept;
    pool.SetCursor(0); // newborns fill the free slots left behind, lowest first
    pool.Trim();

    // Births: one draw for every age 10..255, also when its bound is 0.
    unsigned __int128 sum = 0;
    for (int age = 10; age < 256; ++age) {
        const double bound = static_cast<double>(census.Exact[age]) * d * BirthRate[age];
        sum += random.NextWide(DrawBound(RoundHalfEven(bound)));
    }
    random.Store();
    // sum is a whole number, so integer division is the exact trunc(sum / 380000).
    const auto newborns = static_cast<uint64_t>(sum / 380000u);
    for (uint64_t i = 0; i < newborns; ++i)
        PeopleList.Add(new T_PEOPLE());
    // Newborns are of age 0: column 0 and exact age 0.
    census.Columns[0] += static_cast<int32_t>(newborns);
    census.Exact[0] += static_cast<int32_t>(newborns);
    census_ = census;
    censusValid_ = true;
    counts.Births = static_cast<int64_t>(newborns);
    return counts;
}
