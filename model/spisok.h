// The intrusive, owning, doubly linked list that holds every colony member.
#pragma once

#include <cstdint>

// Common root of all colony members; carries the list links. A list releases each member as the
// whole object it is, whatever its class, through Release: members carry a note of their class
// instead of a table of virtual functions, which keeps a person to 64 bytes, one cache line.
class T_OBJ {
public:
    T_OBJ* Next = nullptr;
    T_OBJ* Prev = nullptr;
    int32_t Kind = 0;

    T_OBJ() = default;
    T_OBJ(const T_OBJ&) = delete;
    T_OBJ& operator=(const T_OBJ&) = delete;

    // Destroys and frees an element created with new, as the member class it was created as.
    static void Release(T_OBJ* element);

protected:
    enum class TMemberClass : uint8_t { Plain, People, Unit, Bild, Zakon, Resurs };
    explicit T_OBJ(TMemberClass memberClass) : memberClass_(memberClass) {}

private:
    TMemberClass memberClass_ = TMemberClass::Plain;
};

// Asks for the memory a little ahead of an element. Persons lie in memory in list order (see
// pool.h), so a walk that asks ahead no longer waits for each element's line to arrive; for
// elements elsewhere the request is merely useless. It never faults.
inline void PrefetchAhead(const T_OBJ* element)
{
    constexpr uintptr_t Ahead = 2048;
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(element) + Ahead));
}

// Owns the elements linked into it: removing an element or clearing the list releases them.
class T_SPISOK {
public:
    T_OBJ* First = nullptr;
    T_OBJ* Last = nullptr;
    int32_t Count = 0;

    T_SPISOK() = default;
    ~T_SPISOK() { Clear(); }
    T_SPISOK(const T_SPISOK&) = delete;
    T_SPISOK& operator=(const T_SPISOK&) = delete;

    // Appends a fresh element (one whose Next is none) at the tail and takes ownership of it.
    void Add(T_OBJ* element);
    // Appends `count` fresh elements already linked among themselves from `first` to `last`
    // (first->Prev and last->Next are set here).
    void AddChain(T_OBJ* first, T_OBJ* last, int32_t count);
    // Releases every element.
    void Clear();
    // Unlinks and releases an element of this list; the caller guarantees it belongs here.
    void Remove(T_OBJ* element);
    // Exchanges the whole chains of two lists; no element is touched.
    void Swap(T_SPISOK& other) noexcept;
};
