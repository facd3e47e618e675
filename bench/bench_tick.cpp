/*
 * Times one simulated year per person in two ways: the colony's own tick, and a bare loop over an
 * array of plain structs. Both start from a colony that Build grows, and both report nanoseconds
 * per person. The loop ages people, draws deaths and takes a census, but adds no newborns and
 * draws no picture.
 */
#include "actions.h"
#include "kolonia.h"
#include "literal_step.h"
#include "random.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<T_KOLONIA> Build(int64_t persons)
{
    RandomState = 0;
    auto k = std::make_unique<T_KOLONIA>();
    // Each call adds 500 people, so 1,000,000 persons take 2,000 calls and a remainder below 500
    // is dropped.
    for (int64_t i = 0; i < persons / 500; ++i)
        actions::Birth(*k);
    actions::RandomAge(*k);
    TCanvas c(257, 233);
    for (int i = 0; i < 3; ++i)
        actions::Tick(*k, c);
    return k;
}

struct FlatPerson {
    int32_t Int1, Int2;
    uint8_t Sex;
    float Age;
    uint8_t Status;
    float Factor;
    int32_t TraitA, TraitB, TraitC, Int3;
};

void BM_Tick(benchmark::State& state)
{
    auto k = Build(state.range(0));
    TCanvas c(257, 233);
    int64_t n = 0;
    for (auto _ : state) {
        // Counted before the tick, which changes the number of people.
        n += k->PeopleList.Count;
        actions::Tick(*k, c);
    }
    state.counters["ns_per_person"] =
        benchmark::Counter(double(n) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Tick)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

void BM_TickFlat(benchmark::State& state)
{
    auto k = Build(state.range(0));
    std::vector<FlatPerson> people;
    k->ForEachPerson([&](const T_PEOPLE* p) {
        people.push_back({p->Int1, p->Int2, p->Sex, p->Age, p->Status, p->Factor, p->TraitA, p->TraitB,
                          p->TraitC, p->Int3});
    });
    k.reset();
    int64_t limit[256];
    for (int a = 0; a < 256; ++a)
        limit[a] = a < 128 ? 20 : 1000;
    int64_t n = 0;
    T_CENSUS census;
    for (auto _ : state) {
        n += people.size();
        T_CENSUS next;
        size_t w = 0;
        for (size_t i = 0; i < people.size(); ++i) {
            FlatPerson p = people[i];
            p.Age = float(double(p.Age) + 1.0);
            uint32_t r = NextRandom(1000);
            // The cast truncates toward zero, so -0.5 uses entry 0; ages outside the range, or not
            // a number, use entry 255.
            int a = p.Age > -1 && p.Age < 256 ? int(p.Age) : 255;
            if (int64_t(r) < limit[a])
                continue;
            next.Count(p.Age);
            // w never passes i, so survivors move down in order without overwriting anyone still
            // unread.
            people[w++] = p;
        }
        people.resize(w);
        benchmark::DoNotOptimize(next);
        census = next;
    }
    state.counters["ns_per_person"] =
        benchmark::Counter(double(n) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TickFlat)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
