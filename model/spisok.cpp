/*
 * Keeps links, ends and count of an owning list in step: elements join at the tail and are freed
 * on leaving, while Swap trades whole chains.
 */
#include "spisok.h"

#include <utility>

void T_SPISOK::Add(T_OBJ* element)
{
    AddChain(element, element, 1);
}

void T_SPISOK::AddChain(T_OBJ* first, T_OBJ* last, int32_t count)
{
    // An empty chain may come with null ends, which the lines below would dereference.
    if (count == 0)
        return;
    first->Prev = Last;
    last->Next = nullptr;
    if (First == nullptr)
        First = first;
    else
        Last->Next = first;
    Last = last;
    Count += count;
}

void T_SPISOK::Clear()
{
    T_OBJ* element = First;
    while (element != nullptr) {
        // Read before the release, which frees the element together with its links.
        T_OBJ* next = element->Next;
        T_OBJ::Release(element);
        element = next;
    }
    First = nullptr;
    Last = nullptr;
    Count = 0;
}

void T_SPISOK::Remove(T_OBJ* element)
{
    T_OBJ* prev = element->Prev;
    T_OBJ* next = element->Next;
    if (prev != nullptr)
        prev->Next = next;
    else
        First = next;
    if (next != nullptr)
        next->Prev = prev;
    else
        Last = prev;
    T_OBJ::Release(element);
    --Count;
}

void T_SPISOK::Swap(T_SPISOK& other) noexcept
{
    std::swap(First, other.First);
    std::swap(Last, other.Last);
    std::swap(Count, other.Count);
}
