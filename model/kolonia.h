// The colony: its five member lists, its header fields, the age tables that drive the yearly
// step, and the operations that fill, empty and count it.
#pragma once

#include "cpus.h"
#include "members.h"
#include "memory.h"
#include "random.h"
#include "shares.h"
#include "spisok.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The colony's age histogram, gathered in one walk of the persons. Each array holds exactly what
// the matching range count gives: Columns[i] = CountAge(i, i + 1), Exact[a] = CountAge(a, a).
struct TCensus {
    std::array<int32_t, 256> Columns{};
    std::array<int32_t, 256> Exact{};

    bool operator==(const TCensus&) const = default;
};

// Persons by sex: Sex 1 is a man, 0 a woman; any other value (only a loaded file can hold one)
// counts in neither.
struct TSexCounts {
    int32_t Men = 0;
    int32_t Women = 0;

    bool operator==(const TSexCounts&) const = default;
};

// The census and the sexes as a walk gathers them, without a branch per person: every age lands in
// padded arrays, the ages that fall nowhere in slots that are dropped at the end.
class TCensusTally {
public:
    // Counts one person. Both ends of a column are inclusive, so a whole age k >= 1 falls in columns
    // k - 1 and k; ages below 0, above 256 or not a number fall nowhere.
    void Count(float age, uint8_t sex)
    {
        CountAge(age, 1);
        CountSex(sex, 1);
    }
    // Takes back a person counted before.
    void Uncount(float age, uint8_t sex)
    {
        CountAge(age, -1);
        CountSex(sex, -1);
    }
    // The two halves of a count, for a walk that knows the sexes otherwise.
    void CountAge(float age, int32_t n)
    {
        const bool inRange = age >= 0.0f && age <= 256.0f;
        const int whole = inRange ? static_cast<int>(age) : 257; // 257: nowhere
        const int32_t isWhole = static_cast<float>(whole) == age ? n : 0;
        columns_[whole + 1] += n;   // column `whole`
        columns_[whole] += isWhole; // column `whole - 1`
        exact_[whole] += isWhole;
    }
    void CountSex(uint8_t sex, int32_t n)
    {
        sexes_.Men += sex == 1 ? n : 0;
        sexes_.Women += sex == 0 ? n : 0;
    }
    void SetSexes(const TSexCounts& sexes) { sexes_ = sexes; }
    // Adds persons of age 0 and of the given sexes.
    void CountNewborns(const TSexCounts& newborns)
    {
        const int32_t n = newborns.Men + newborns.Women;
        columns_[1] += n;
        exact_[0] += n;
        sexes_.Men += newborns.Men;
        sexes_.Women += newborns.Women;
    }
    // Adds another tally's persons, as if they had been counted here.
    void Merge(const TCensusTally& other);
    TCensus Census() const
    {
        TCensus census;
        std::copy(columns_ + 1, columns_ + 257, census.Columns.begin());
        std::copy(exact_, exact_ + 256, census.Exact.begin());
        return census;
    }
    const TSexCounts& Sexes() const { return sexes_; }

private:
    int32_t columns_[259] = {}; // columns_[i + 1] is column i, for i = -1..257
    int32_t exact_[258] = {};
    TSexCounts sexes_;
};

// What one yearly step did: the persons it removed and the newborns it added.
struct TStepCounts {
    int64_t Deaths = 0;
    int64_t Births = 0;
    unsigned Threads = 1; // the threads that shared the ageing and the deaths
};

// Told the share of a save's or load's work done so far, from 0 to 1, after each piece of it (a
// window of the file, a megabyte of text). It may do the window's own work (draw a progress bar)
// but must not touch the colony: a save's threads may be reading it meanwhile.
using TFileProgress = std::function<void(double)>;

// A colony owns its world: the generator it draws from, the pool its persons live in and the
// threads its work may use. Nothing of it is shared with another colony, so colonies live side by
// side in one process and step on threads of their own, each exactly as it would alone.
class T_KOLONIA {
    // First, so that the pool outlives the lists that release persons into it, and the budget the
    // pool.
    std::unique_ptr<TMemoryBudget> ownMemory_;
    std::unique_ptr<TSlotPool> ownPool_;
    TSlotPool* pool_;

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

    // A colony with a world of its own: its generator at `random` (the window's starts from 0),
    // a pool of its own, every usable CPU, and a memory budget of its own until it is given the
    // process's (SetMemoryBudget).
    explicit T_KOLONIA(TRandom random = TRandom());
    // A colony whose persons live in another's pool, which must outlive it: for one built to
    // replace that other (a load), whose persons then change hands without a copy. The two are
    // used by one thread, and share the pool's memory budget (a pool with none: the colony's own);
    // `team`, when given, is the threads it works with (that other's), else it keeps its own.
    explicit T_KOLONIA(TSlotPool& pool, TRandom random = TRandom(), TTeam* team = nullptr);
    ~T_KOLONIA();
    T_KOLONIA(const T_KOLONIA&) = delete;
    T_KOLONIA& operator=(const T_KOLONIA&) = delete;

    // The generator every draw of the colony comes from, in a fixed order.
    TRandom& Random() { return random_; }
    const TRandom& Random() const { return random_; }
    // The pool the colony's persons live in.
    TSlotPool& Pool() { return *pool_; }
    const TSlotPool& Pool() const { return *pool_; }
    // The threads the colony's work (a step, a save, a load) may use at most: every usable CPU
    // unless set; 0 goes back to that.
    unsigned ThreadBudget() const { return threads_ != 0 ? threads_ : UsableCpus(); }
    void SetThreadBudget(unsigned threads) { threads_ = threads; }
    // The threads the colony's work keeps between calls, parked; they end with the colony.
    TTeam& Team() const { return *team_; }
    // The memory budget the colony's growth asks first (memory.h): the process's one, which must
    // outlive the colony, shared by every colony the front end makes.
    TMemoryBudget& MemoryBudget() const
    {
        return pool_->Budget() != nullptr ? *pool_->Budget() : *ownMemory_;
    }
    void SetMemoryBudget(TMemoryBudget& budget) { pool_->SetBudget(&budget); }

    // A person born in the colony's pool, drawing from its generator (see T_PEOPLE), not yet in
    // any list: AddPeople(NewPerson()) is one birth. Throws std::bad_alloc when the pool is full.
    T_PEOPLE* NewPerson(const T_PEOPLE* Parent1 = nullptr, const T_PEOPLE* Parent2 = nullptr);
    // Appends a person made by NewPerson (or one made with new, which the list then owns).
    void AddPeople(T_PEOPLE* person);
    // Appends `count` persons already linked among themselves from `first` to `last`, which lie in
    // the consecutive pool slots of one TSlotPool::AllocateRun, with `tally` their census.
    void AddPeopleRun(T_PEOPLE* first, T_PEOPLE* last, int32_t count, const TCensusTally& tally);
    // Appends `count` persons without parents, exactly as `count` times AddPeople(NewPerson())
    // would: the same draws, the same slots, the same order. Their constructors are shared among
    // up to `Threads` threads (0: as the colony's size suggests), each drawing from the state
    // jumped ahead to its first person. Throws std::bad_alloc, adding nobody, when the pool is full.
    void AddNewPeople(int64_t count, unsigned Threads = 0);
    void AddUnit(T_UNIT* unit) { UnitList.Add(unit); }
    void AddBild(T_BILD* building) { BildList.Add(building); }
    void AddZakon(T_ZAKON* law) { ZakonList.Add(law); }
    void AddResurs(T_RESURS* resource) { ResursList.Add(resource); }
    void ClearAll();
    // Exchanges the persons of two colonies, each list with its census and slot order.
    void SwapPeople(T_KOLONIA& other) noexcept;
    void RemovePeople(T_PEOPLE* person);

    // The counts come from a census that the colony keeps as its persons change: the step counts
    // its survivors and newborns as it goes, and every operation of the colony counts what it adds,
    // removes or changes, so a count never walks the colony. Code that changes persons' ages or
    // sexes, or PeopleList, directly must call CensusChanged(); the next count then walks once.
    // Builds made with KOLONIA_CHECK_CENSUS (the sanitizer builds) check every count against a
    // fresh walk and stop the program at a stale one.
    int32_t CountMen() const { return CountSexes().Men; }
    int32_t CountWomen() const { return CountSexes().Women; }
    TSexCounts CountSexes() const;
    // Persons with Lo <= Age <= Hi, both ends inclusive.
    int32_t CountAge(float Lo, float Hi) const;
    // Every CountAge(i, i + 1) and CountAge(a, a) at once.
    TCensus Census() const;
    // The census and the sexes taken afresh, in one walk.
    TCensusTally TakeTally() const;
    TCensus TakeCensus() const { return TakeTally().Census(); }
    void CensusChanged() { censusValid_ = false; }

    // Advances simulated time: every person ages, some die, newborns join at the tail. The ageing
    // and the deaths are shared among threads when the colony is large enough (ThreadBudget() at
    // most); the result is the same for any number of threads.
    TStepCounts Step(float Years);
    // The same with the threads given (0: as Step(Years) chooses; at most 256). A colony whose
    // persons do not lie in list order in the pool, or are too few to share out, uses fewer.
    TStepCounts Step(float Years, unsigned Threads);

    // The colony text file. Failures are thrown as TKolonFileError. A long save or load tells
    // `progress` how far it is now and then (see TFileProgress), on the calling thread.
    void SaveToFile(const std::string& FileName, const TFileProgress& progress = {}) const;
    void LoadFromFile(const std::string& FileName, const TFileProgress& progress = {});

    // Walks PeopleList from First; the visitor may change or remove the person it is given (by
    // RemovePeople), nothing else. The walk counts the persons it leaves into the census.
    template <typename Visit> void ForEachPerson(Visit visit)
    {
        censusValid_ = false;
        TCensusTally tally;
        bool exact = true;
        T_OBJ* element = PeopleList.First;
        while (element != nullptr) {
            T_OBJ* next = element->Next;
            const int32_t before = PeopleList.Count;
            auto* person = static_cast<T_PEOPLE*>(element);
            visit(person);
            if (PeopleList.Count == before)
                tally.Count(person->Age, person->Sex);
            else
                exact = exact && PeopleList.Count == before - 1;
            element = next;
        }
        tally_ = tally;
        censusValid_ = exact;
    }
    template <typename Visit> void ForEachPerson(Visit visit) const
    {
        for (const T_OBJ* element = PeopleList.First; element != nullptr; element = element->Next) {
            PrefetchAhead(element);
            visit(static_cast<const T_PEOPLE*>(element));
        }
    }

private:
    // The tables and the empty lists every colony starts with.
    void Start();
    // The census kept, brought up to date by a walk when it is not.
    const TCensusTally& Tally() const;
    // Whether PeopleList is known to be exactly the taken pool slots from its first person to its
    // last, in order, which lets a step share the list out by slots. The knowledge holds while no
    // slot of the pool was taken or freed but by the colony's own operations, which keep it.
    bool InSlotOrder() const;
    // The same, had the pool seen only `changesSince` changes since, the colony's own.
    bool SlotOrderHolds(uint64_t changesSince) const;
    void NoteSlotOrder(bool inOrder);
    // Releases every person: persons in slot order all at once, without a walk.
    void ReleasePeople();

    TRandom random_;
    unsigned threads_ = 0; // 0: every usable CPU
    mutable TTeam ownTeam_;
    TTeam* team_ = &ownTeam_;
    mutable TCensusTally tally_;
    mutable bool censusValid_ = true; // a new colony has nobody, and its tally says so
    struct TSlotOrder {
        bool Known = false;
        uint64_t Changes = 0; // the pool's changes when it was noted
        const T_OBJ* First = nullptr;
        const T_OBJ* Last = nullptr;
        int32_t Count = 0;
    } slotOrder_;
};
