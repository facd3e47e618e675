// The five kinds of colony member. Only persons take part in the simulation; the others are held,
// saved and loaded.
#pragma once

#include "pool.h"
#include "random.h"
#include "spisok.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A person's fields as the colony file holds them.
struct TPersonRecord {
    uint8_t Sex = 0;
    uint8_t Status = 0;
    float Age = 0.0f;
    float Factor = 0.0f;
    int32_t TraitA = 0;
    int32_t TraitB = 0;
    int32_t Int1 = 0;
    int32_t Int2 = 0;
    int32_t TraitC = 0;
    int32_t Int3 = 0;
};

// A person's age, in years: read and written as the single it is. A person in a pool keeps it in
// the pool's column (pool.h), apart from the rest of the person, and keeps here its pool's home
// instead; one elsewhere (on the stack, or when the system granted no pool) keeps it here.
class TAge {
public:
    TAge() = default;
    TAge(const TAge&) = delete;
    TAge& operator=(const TAge& other) { return *this = static_cast<float>(other); }
    TAge& operator=(float age)
    {
        Value() = age;
        return *this;
    }
    TAge& operator+=(float years) { return *this = *this + years; }
    TAge& operator-=(float years) { return *this = *this - years; }
    operator float() const { return const_cast<TAge*>(this)->Value(); }
    // Where the age is kept.
    float& Value() { return home_ == 0 ? own_ : TSlotPool::ColumnAt(home_, this); }
    // The home of the pool the person lives in (TSlotPool::Home), 0 for none.
    uint32_t Home() const { return home_; }
    // For a person just built in a slot of the pool with this home: the age moves to the column.
    void Settle(uint32_t home)
    {
        const float age = own_;
        home_ = home;
        Value() = age;
    }

private:
    float own_ = 0.0f;
    uint32_t home_ = 0;
};

// Persons live in their colony's pool (pool.h): created one after another they lie one after
// another in memory, and the yearly step may move the ones it keeps to keep it that way. A
// reference to a person therefore lasts until the person is removed or the next step, whichever
// comes first — the step may remove anybody anyway. A pooled person is released by its list (or
// T_PEOPLE::Release), which gives its slot back to its pool; `delete` is for persons made with `new`.
class T_PEOPLE final : public T_OBJ {
public:
    int32_t Int1 = 0;
    int32_t Int2 = 0;
    uint8_t Sex = 0; // 1 = man, 0 = woman
    uint8_t Status = 0;
    TAge Age;
    float Factor = 0.0f;
    int32_t TraitA = 0; // inherited from Parent1
    int32_t TraitB = 0;
    int32_t TraitC = 0; // inherited from Parent2
    int32_t Int3 = 0;

    // Draws from the colony's generator: sex, then TraitA unless Parent1 gives it, then TraitB.
    explicit T_PEOPLE(TRandom& random, const T_PEOPLE* Parent1 = nullptr, const T_PEOPLE* Parent2 = nullptr);
    // The same person without parents, drawn from `draws` instead: three draws, as ever.
    explicit T_PEOPLE(TLocalRandom& draws);
    explicit T_PEOPLE(TPcg32& draws);
    // The draws a person without parents makes.
    static constexpr uint64_t DrawsAtBirth = 3;

    // A person with the fields of a record, making no draws: for persons built in bulk (a load),
    // whose draws the builder accounts for itself.
    explicit T_PEOPLE(const TPersonRecord& record) : T_OBJ(TMemberClass::People) { SetRecord(record); }
    // The person's fields as a record.
    TPersonRecord Record() const
    {
        TPersonRecord r;
        r.Sex = Sex;
        r.Status = Status;
        r.Age = Age;
        r.Factor = Factor;
        r.TraitA = TraitA;
        r.TraitB = TraitB;
        r.Int1 = Int1;
        r.Int2 = Int2;
        r.TraitC = TraitC;
        r.Int3 = Int3;
        return r;
    }
    void SetRecord(const TPersonRecord& record)
    {
        Int1 = record.Int1;
        Int2 = record.Int2;
        Sex = record.Sex;
        Age = record.Age;
        Status = record.Status;
        Factor = record.Factor;
        TraitA = record.TraitA;
        TraitB = record.TraitB;
        TraitC = record.TraitC;
        Int3 = record.Int3;
    }

    // Builds a person in a slot the pool handed out (Allocate, AllocateRun, AllocateInTurn) and
    // settles it there: T_PEOPLE::In(pool, slot, arguments...).
    template <typename... Args> static T_PEOPLE* In(const TSlotPool& pool, void* slot, Args&&... args)
    {
        auto* person = ::new (slot) T_PEOPLE(std::forward<Args>(args)...);
        if (pool.Owns(slot))
            person->Age.Settle(pool.Home());
        return person;
    }
    // Destroys the person and gives its memory back: to its pool, or to the heap it came from.
    static void Release(T_PEOPLE* person)
    {
        if (TSlotPool* pool = TSlotPool::OfHome(person->Age.Home())) {
            person->~T_PEOPLE();
            pool->Release(person);
        } else {
            delete person;
        }
    }

    // Moves the person to a free slot of the pool, every field kept, and returns it there. The
    // caller records in the pool which slots are now taken (TSlotPool::MarkRange).
    T_PEOPLE* MoveTo(TSlotPool& pool, size_t slot)
    {
        pool.Column(slot) = pool.Column(pool.IndexOf(this));
        pool.Unpoison(pool.At(slot));
        T_PEOPLE* moved = ::new (pool.At(slot)) T_PEOPLE(*this, TRelocation{});
        this->~T_PEOPLE();
        pool.Poison(this);
        return moved;
    }

    // MoveTo with the person's new links, its new slot written past the caches where the processor
    // can: packing a large colony writes each slot once, and reading the old contents of the
    // slots it fills first would cost as much again.
    T_PEOPLE* StreamTo(TSlotPool& pool, size_t slot, T_OBJ* next, T_OBJ* prev)
    {
#if defined(__SSE2__)
        pool.Column(slot) = pool.Column(pool.IndexOf(this));
        pool.Unpoison(pool.At(slot));
        // A person is four 16-byte pieces; the links (Next, then Prev) open the first.
        const auto* from = reinterpret_cast<const __m128i*>(this);
        auto* to = static_cast<__m128i*>(pool.At(slot));
        _mm_stream_si128(to,
                         _mm_set_epi64x(reinterpret_cast<int64_t>(prev), reinterpret_cast<int64_t>(next)));
        for (int piece = 1; piece < 4; ++piece)
            _mm_stream_si128(to + piece, _mm_load_si128(from + piece));
        this->~T_PEOPLE();
        pool.Poison(this);
        return std::launder(static_cast<T_PEOPLE*>(pool.At(slot)));
#else
        T_PEOPLE* moved = MoveTo(pool, slot);
        moved->Next = next;
        moved->Prev = prev;
        return moved;
#endif
    }
    // Makes the slots written by StreamTo on this thread visible before whatever this thread does
    // next, as ordinary writes are.
    static void StreamsDone()
    {
#if defined(__SSE2__)
        _mm_sfence();
#endif
    }

private:
    template <typename TDraws> void Born(TDraws& draws, const T_PEOPLE* Parent1, const T_PEOPLE* Parent2);

    struct TRelocation {};
    // Every field is a plain number or link, so the person is copied as the bytes it is.
    T_PEOPLE(const T_PEOPLE& from, TRelocation) : T_OBJ(TMemberClass::People)
    {
        std::memcpy(static_cast<void*>(this), &from, sizeof(T_PEOPLE));
    }
};

static_assert(sizeof(T_PEOPLE) == TSlotPool::SlotSize, "a person fills one slot, one cache line");
static_assert(alignof(T_PEOPLE) <= 16 && TSlotPool::SlotSize % 16 == 0, "a slot is whole 16-byte pieces");

class T_UNIT : public T_OBJ {
public:
    int32_t Int1 = 0;
    int32_t Int2 = 0;
    float Real1 = 0.0f;
    int32_t Int3 = 0;

    explicit T_UNIT(int32_t kind) : T_OBJ(TMemberClass::Unit) { Kind = kind; }
};

class T_BILD : public T_OBJ {
public:
    int32_t Int1 = 0;
    int32_t Int2 = 0;
    float Real1 = 0.0f;
    float Real2 = 0.0f;

    explicit T_BILD(int32_t kind) : T_OBJ(TMemberClass::Bild) { Kind = kind; }
};

class T_ZAKON : public T_OBJ {
public:
    float Real1 = 0.0f;

    T_ZAKON() : T_OBJ(TMemberClass::Zakon) {}
};

class T_RESURS : public T_OBJ {
public:
    double Real1 = 0.0;

    explicit T_RESURS(int32_t kind) : T_OBJ(TMemberClass::Resurs) { Kind = kind; }
};
