// The five kinds of colony member. Only persons take part in the simulation; the others are held,
// saved and loaded.
#pragma once

#include "pool.h"
#include "spisok.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Persons live in a pool of their own (pool.h): created one after another they lie one after
// another in memory, and the yearly step may move the ones it keeps to keep it that way. A
// reference to a person therefore lasts until the person is removed or the next step, whichever
// comes first — the step may remove anybody anyway.
class T_PEOPLE final : public T_OBJ {
public:
    int32_t Int1 = 0;
    int32_t Int2 = 0;
    uint8_t Sex = 0;  // 1 = man, 0 = woman
    float Age = 0.0f; // in years
    uint8_t Status = 0;
    float Factor = 0.0f;
    int32_t TraitA = 0; // inherited from Parent1
    int32_t TraitB = 0;
    int32_t TraitC = 0; // inherited from Parent2
    int32_t Int3 = 0;

    // Draws from the shared generator: sex, then TraitA unless Parent1 gives it, then TraitB.
    explicit T_PEOPLE(const T_PEOPLE* Parent1 = nullptr, const T_PEOPLE* Parent2 = nullptr);

    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    static TSlotPool& Pool()
    {
        // Never destroyed: colonies that outlive static destruction may still release persons.
        static TSlotPool* pool = new TSlotPool();
        return *pool;
    }
    // Moves the person to a free slot of the pool, every field kept, and returns it there. The
    // caller records in the pool which slots are now taken (TSlotPool::MarkRange).
    T_PEOPLE* MoveTo(TSlotPool& pool, size_t slot)
    {
        pool.Unpoison(pool.At(slot));
        T_PEOPLE* moved = ::new (pool.At(slot)) T_PEOPLE(*this, TRelocation{});
        this->~T_PEOPLE();
        pool.Poison(this);
        return moved;
    }

private:
    struct TRelocation {};
    // Every field is a plain number or link, so the person is copied as the bytes it is.
    T_PEOPLE(const T_PEOPLE& from, TRelocation) : T_OBJ(TMemberClass::People)
    {
        std::memcpy(static_cast<void*>(this), &from, sizeof(T_PEOPLE));
    }
};

static_assert(sizeof(T_PEOPLE) == TSlotPool::SlotSize, "a person fills one slot, one cache line");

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
