/*
 * Builds persons from random draws and destroys members of any kind. The three constructors differ
 * only in where the draws come from and share Born; T_OBJ::Release goes by the class tag each
 * constructor sets.
 */
#include "members.h"

#include "random.h"

T_PEOPLE::T_PEOPLE(TRandom& random, const T_PEOPLE* Parent1, const T_PEOPLE* Parent2)
    : T_OBJ(TMemberClass::People)
{
    WithStream(random, [&](const auto stream) {
        auto draws = stream.Local();
        Born(draws, Parent1, Parent2);
        // Born advanced only the local copy, so its state goes back to the generator here.
        StoreDraws(draws, random);
    });
}

T_PEOPLE::T_PEOPLE(TLocalRandom& draws) : T_OBJ(TMemberClass::People)
{
    Born(draws, nullptr, nullptr);
}

T_PEOPLE::T_PEOPLE(TPcg32& draws) : T_OBJ(TMemberClass::People)
{
    Born(draws, nullptr, nullptr);
}

template <typename TDraws>
void T_PEOPLE::Born(TDraws& draws, const T_PEOPLE* Parent1, const T_PEOPLE* Parent2)
{
    // The order of the draws is part of every reproducible run.
    Sex = draws.NextWide(100) < 45 ? 0 : 1;
    Age = 0.0f;
    Status = 0;
    Factor = 1.0f;
    // With Parent1 no draw is made here, so such a birth takes two draws, not three; Parent2 never
    // changes the count.
    TraitA = Parent1 != nullptr ? Parent1->TraitA : static_cast<int32_t>(draws.NextWide(100)) + 1;
    TraitC = Parent2 != nullptr ? Parent2->TraitC : 0;
    TraitB = static_cast<int32_t>(draws.NextWide(50)) + 1;
}

void T_OBJ::Release(T_OBJ* element)
{
    switch (element->memberClass_) {
    case TMemberClass::People:
        // A person may sit in a pool slot, which `delete` must not touch.
        T_PEOPLE::Release(static_cast<T_PEOPLE*>(element));
        break;
    case TMemberClass::Unit:
        delete static_cast<T_UNIT*>(element);
        break;
    case TMemberClass::Bild:
        delete static_cast<T_BILD*>(element);
        break;
    case TMemberClass::Zakon:
        delete static_cast<T_ZAKON*>(element);
        break;
    case TMemberClass::Resurs:
        delete static_cast<T_RESURS*>(element);
        break;
    case TMemberClass::Plain:
        delete element;
        break;
    }
}
