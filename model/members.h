// The five kinds of colony member. Only persons take part in the simulation; the others are held,
// saved and loaded.
#pragma once

#include "spisok.h"

#include <cstdint>

class T_PEOPLE : public T_OBJ {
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
};

class T_UNIT : public T_OBJ {
public:
    int32_t Int1 = 0;
    int32_t Int2 = 0;
    float Real1 = 0.0f;
    int32_t Int3 = 0;

    explicit T_UNIT(int32_t kind) { Kind = kind; }
};

class T_BILD : public T_OBJ {
public:
    int32_t Int1 = 0;
    int32_t Int2 = 0;
    float Real1 = 0.0f;
    float Real2 = 0.0f;

    explicit T_BILD(int32_t kind) { Kind = kind; }
};

class T_ZAKON : public T_OBJ {
public:
    float Real1 = 0.0f;
};

class T_RESURS : public T_OBJ {
public:
    double Real1 = 0.0;

    explicit T_RESURS(int32_t kind) { Kind = kind; }
};
