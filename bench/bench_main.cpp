// Benchmarks of what the clock does to a colony, and of saving and loading it, each beside the
// limit it is measured against. Ends with the ratios that matter, one per line as
// "ratio NAME VALUE".
#include "actions.h"
#include "compaction.h"
#include "cpus.h"
#include "kolonia.h"
#include "literal_step.h"
#include "personcolumns.h"
#include "random.h"
#include "shares.h"
#include "steprules.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A colony as a user grows one: births by the button, random ages, then a few years.
std::unique_ptr<T_KOLONIA> Colony(int64_t persons)
{
    auto kolonia = std::make_unique<T_KOLONIA>();
    for (int64_t i = 0; i < persons / 500; ++i)
        actions::Birth(*kolonia);
    actions::RandomAge(*kolonia);
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    for (int year = 0; year < 3; ++year)
        actions::Tick(*kolonia, image);
    return kolonia;
}

// Colonies grow by a percent or two a year; rebuilding from time to time, untimed, keeps a case
// near its nominal size however many iterations it runs.
constexpr int RebuildAfter = 25;
template <typename Rebuild> void RebuildNowAndThen(benchmark::State& state, int& ticks, Rebuild rebuild)
{
    if (++ticks % RebuildAfter == 0) {
        state.PauseTiming();
        rebuild();
        state.ResumeTiming();
    }
}

// Every case is timed by the clock on the wall, which is what a user waits for: for saving and
// loading that includes the time the system takes for the file.
void ReportPerPerson(benchmark::State& state, int64_t personYears)
{
    state.counters["persons"] = static_cast<double>(personYears) / static_cast<double>(state.iterations());
    state.counters["s_per_person"] = benchmark::Counter(
        static_cast<double>(personYears), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times `tick(colony, image)` on a colony of range(0) persons, rebuilt now and then.
template <typename TickWork> void TimeTicks(benchmark::State& state, TickWork tick)
{
    auto kolonia = Colony(state.range(0));
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    int64_t personYears = 0;
    int ticks = 0;
    for (auto _ : state) {
        RebuildNowAndThen(state, ticks, [&] {
            kolonia.reset();
            kolonia = Colony(state.range(0));
        });
        personYears += kolonia->PeopleList.Count;
        tick(*kolonia, image);
    }
    ReportPerPerson(state, personYears);
}

// What Timer1Timer does to the model: the picture from the census, then Step(1.0).
void Tick(benchmark::State& state)
{
    TimeTicks(state, [](T_KOLONIA& kolonia, TCanvas& image) { actions::Tick(kolonia, image); });
}

// The tick with the step's threads given (range(1)), for the scaling with threads.
void TickThreads(benchmark::State& state)
{
    const auto threads = static_cast<unsigned>(state.range(1));
    TimeTicks(state, [threads](T_KOLONIA& kolonia, TCanvas& image) {
        actions::DrawHistogram(image, kolonia.Census());
        kolonia.Step(1.0f, threads);
    });
}

// A count button: the label's three counts.
void Count(benchmark::State& state)
{
    auto kolonia = Colony(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(actions::LabelCounts(*kolonia));
    ReportPerPerson(state, kolonia->PeopleList.Count * static_cast<int64_t>(state.iterations()));
}

// The same tick done the straightforward way: a CountAge walk per column and per age.
void TickLiteral(benchmark::State& state)
{
    auto kolonia = Colony(state.range(0));
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    int64_t personYears = 0;
    for (auto _ : state) {
        personYears += kolonia->PeopleList.Count;
        TCensus census;
        int32_t columns[256];
        LiteralColumns(*kolonia, columns);
        std::copy(std::begin(columns), std::end(columns), census.Columns.begin());
        actions::DrawHistogram(image, census);
        LiteralStep(*kolonia, 1.0f);
    }
    ReportPerPerson(state, personYears);
}

// The one-thread limit: the same tick as a plain loop over two arrays, each person's age in one and
// its sex in the other, drawing exactly the colony's numbers. The dead are dropped by moving the
// survivors down, newborns are appended; nothing else of a person is kept.
struct TColumnsColony {
    std::vector<float> Ages;
    std::vector<uint8_t> Sexes;
    TCensus Census;
    double LastYear = 0;
    uint32_t State = 0;
};

TColumnsColony ColumnsCopy(const T_KOLONIA& kolonia)
{
    TColumnsColony flat;
    const auto persons = static_cast<size_t>(kolonia.PeopleList.Count);
    flat.Ages.reserve(persons * 2);
    flat.Sexes.reserve(persons * 2);
    kolonia.ForEachPerson([&](const T_PEOPLE* p) {
        flat.Ages.push_back(p->Age);
        flat.Sexes.push_back(p->Sex);
    });
    flat.Census = kolonia.Census();
    flat.LastYear = kolonia.LastYear;
    flat.State = kolonia.Random().State();
    return flat;
}

void ColumnsTick(TColumnsColony& flat, const T_KOLONIA& tables, TCanvas& image)
{
    actions::DrawHistogram(image, flat.Census);
    const double old = flat.LastYear;
    flat.LastYear += 1.0;
    const TStepRules rules(static_cast<float>((flat.LastYear - old) * 1000.0), tables.DeathRate,
                           tables.BirthRate);
    TLocalRandom draws{flat.State};
    // Survivors by whole age (the column they open) and those whose age is whole; ages past 256,
    // below 0 or not a number fall nowhere.
    int32_t wholeAge[257] = {}, exact[257] = {};
    float* const ages = flat.Ages.data();
    uint8_t* const sexes = flat.Sexes.data();
    const size_t persons = flat.Ages.size();
    size_t kept = 0;
    for (size_t i = 0; i < persons; ++i) {
        const float age = rules.Aged(ages[i]);
        if (rules.Dies(age, draws.NextWide(rules.DeathBound)))
            continue;
        if (age >= 0.0f && age <= 256.0f) {
            const auto whole = static_cast<int>(age);
            ++wholeAge[whole];
            exact[whole] += static_cast<float>(whole) == age;
        }
        ages[kept] = age;
        sexes[kept] = sexes[i];
        ++kept;
    }
    flat.Ages.resize(kept);
    flat.Sexes.resize(kept);
    TCensus census;
    for (int column = 0; column < 256; ++column) {
        census.Columns[column] = wholeAge[column] + exact[column + 1];
        census.Exact[column] = exact[column];
    }
    const uint64_t newborns = rules.Newborns(census, draws);
    for (uint64_t i = 0; i < newborns; ++i) {
        const T_PEOPLE newborn(draws); // the constructor's three draws; a person on the stack takes no slot
        flat.Ages.push_back(newborn.Age);
        flat.Sexes.push_back(newborn.Sex);
    }
    flat.State = draws.State;
    census.Columns[0] += static_cast<int32_t>(newborns);
    census.Exact[0] += static_cast<int32_t>(newborns);
    flat.Census = census;
}

// Whether the plain loop left what the colony's tick did: the same persons in the same order, the
// same census and the same generator state.
bool SameAs(const TColumnsColony& flat, const T_KOLONIA& kolonia)
{
    if (flat.Ages.size() != static_cast<size_t>(kolonia.PeopleList.Count) ||
        flat.State != kolonia.Random().State() || !(flat.Census == kolonia.Census()))
        return false;
    size_t i = 0;
    bool same = true;
    kolonia.ForEachPerson([&](const T_PEOPLE* p) {
        same = same && flat.Ages[i] == p->Age && flat.Sexes[i] == p->Sex;
        ++i;
    });
    return same;
}

// Colonies this large are timed for a few ticks without rebuilding, and the plain loop keeps no
// second copy to rebuild from.
constexpr int64_t Huge = 100'000'000;

void TickColumnsFlat(benchmark::State& state)
{
    auto kolonia = Colony(state.range(0));
    const bool huge = state.range(0) >= Huge;
    TColumnsColony start = ColumnsCopy(*kolonia);
    TColumnsColony flat = start;
    {
        // The plain loop must do exactly what the colony's tick does: a few years of both agree.
        // At 10^8 the colony goes first: both at once would not fit beside the other engineers.
        TCanvas image(actions::ImageWidth, actions::ImageHeight);
        const int years = huge ? 1 : 3;
        for (int year = 0; year < years; ++year) {
            ColumnsTick(flat, *kolonia, image);
            actions::Tick(*kolonia, image);
        }
        if (!SameAs(flat, *kolonia)) {
            state.SkipWithError("the plain loop differs from the colony's tick");
            return;
        }
    }
    const T_KOLONIA tables;
    kolonia.reset();
    if (huge)
        start = TColumnsColony{};
    else
        flat = start;
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    int64_t personYears = 0;
    int ticks = 0;
    for (auto _ : state) {
        if (!huge)
            RebuildNowAndThen(state, ticks, [&] { flat = start; });
        personYears += static_cast<int64_t>(flat.Ages.size());
        ColumnsTick(flat, tables, image);
    }
    ReportPerPerson(state, personYears);
}

// The tick on persons kept as columns in list order (model/personcolumns.h): the picture from the
// census, then the columns' step on range(1) threads (0: every CPU), with the same draws as the
// colony's.
struct TColumnsWorld {
    TPersonColumns Persons;
    TCensusTally Census;
    std::unique_ptr<T_KOLONIA> World = std::make_unique<T_KOLONIA>();
};

TColumnsWorld ColumnsWorldOf(const T_KOLONIA& kolonia)
{
    TColumnsWorld w;
    kolonia.ForEachPerson([&](const T_PEOPLE* p) { w.Persons.Append(p->Record()); });
    w.Census = kolonia.TakeTally();
    w.World->Random() = kolonia.Random();
    w.World->LastYear = kolonia.LastYear;
    return w;
}

void TickPersonColumns(benchmark::State& state)
{
    const unsigned threads = state.range(1) == 0 ? UsableCpus() : static_cast<unsigned>(state.range(1));
    const auto start = [&] { return ColumnsWorldOf(*Colony(state.range(0))); };
    TColumnsWorld w = start();
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    int64_t personYears = 0;
    int ticks = 0;
    for (auto _ : state) {
        RebuildNowAndThen(state, ticks, [&] { w = start(); });
        personYears += static_cast<int64_t>(w.Persons.Size());
        actions::DrawHistogram(image, w.Census.Census());
        StepColumns(w.Persons, *w.World, 1.0f, threads, w.Census);
    }
    state.counters["bytes_per_person"] =
        static_cast<double>(w.Persons.MemoryBytes()) / static_cast<double>(w.Persons.Size());
    ReportPerPerson(state, personYears);
}
BENCHMARK(TickPersonColumns)
    ->Args({1'000'000, 0})
    ->Args({10'000'000, 1})
    ->Args({10'000'000, 0})
    ->Iterations(2 * RebuildAfter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The memory's bandwidth for what a tick does to its ages: every word read, changed and written
// back, here an array of 800 MB by range(0) threads (0: every usable CPU), each a share of it.
// Reported as bytes read and written per second.
void ReadModifyWrite(benchmark::State& state)
{
    const unsigned threads = state.range(0) == 0 ? UsableCpus() : static_cast<unsigned>(state.range(0));
    constexpr size_t Words = 100'000'000;
    std::vector<uint64_t> words(Words, 1);
    constexpr unsigned Shares = 240;
    TTeam team; // kept threads, as a colony keeps its own
    const auto pass = [&] {
        RunShares(&team, Shares, threads, [&](unsigned share) {
            uint64_t* const from = words.data() + Words * share / Shares;
            uint64_t* const to = words.data() + Words * (share + 1) / Shares;
            for (uint64_t* w = from; w != to; ++w)
                *w = *w * 3 + 1;
        });
    };
    pass(); // the pages faulted in and the threads started before the timing
    for (auto _ : state)
        pass();
    benchmark::DoNotOptimize(words.data());
    const double bytes = 2.0 * sizeof(uint64_t) * Words * static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    state.counters["s_per_byte"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

std::filesystem::path ScratchFolder()
{
    static const std::filesystem::path folder = [] {
        char name[] = "/tmp/kolonia-bench-XXXXXX";
        if (mkdtemp(name) == nullptr)
            std::abort();
        return std::filesystem::path(name);
    }();
    return folder;
}

std::string FileOf(int64_t persons)
{
    return (ScratchFolder() / ("kolon-" + std::to_string(persons) + ".txt")).string();
}

// The file of a colony of this size, written once.
const std::string& SavedBytes(int64_t persons)
{
    static std::map<int64_t, std::string> saved;
    auto [it, fresh] = saved.try_emplace(persons);
    if (fresh) {
        Colony(persons)->SaveToFile(FileOf(persons));
        std::ifstream in(FileOf(persons), std::ios::binary);
        it->second.assign(std::istreambuf_iterator<char>(in), {});
    }
    return it->second;
}

void ReportBytes(benchmark::State& state, int64_t persons)
{
    state.SetBytesProcessed(static_cast<int64_t>(SavedBytes(persons).size()) * state.iterations());
    ReportPerPerson(state, persons * state.iterations());
}

void Save(benchmark::State& state)
{
    auto kolonia = Colony(state.range(0));
    SavedBytes(state.range(0));
    const std::string file = (ScratchFolder() / "save.txt").string();
    for (auto _ : state)
        kolonia->SaveToFile(file);
    ReportBytes(state, state.range(0));
}

void Load(benchmark::State& state)
{
    SavedBytes(state.range(0));
    T_KOLONIA kolonia;
    for (auto _ : state)
        kolonia.LoadFromFile(FileOf(state.range(0)));
    ReportBytes(state, state.range(0));
}

// The I/O limit: the same bytes with one plain loop of writes, flushed to the disk as a save is
// (the file, then its folder), or one plain loop of reads into a buffer that holds them all.
void RawWrite(benchmark::State& state)
{
    const std::string& bytes = SavedBytes(state.range(0));
    const std::string file = (ScratchFolder() / "raw.txt").string();
    for (auto _ : state) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool ok = fd >= 0;
        for (std::size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            ok = n > 0;
            done += ok ? static_cast<std::size_t>(n) : 0;
        }
        ok = ok && fsync(fd) == 0 && close(fd) == 0;
        const int folder = open(ScratchFolder().c_str(), O_RDONLY | O_DIRECTORY);
        ok = ok && folder >= 0 && fsync(folder) == 0 && close(folder) == 0;
        if (!ok)
            state.SkipWithError("write failed");
    }
    ReportBytes(state, state.range(0));
}

void RawRead(benchmark::State& state)
{
    const std::string& bytes = SavedBytes(state.range(0));
    std::string buffer(bytes.size() + 1, '\0');
    for (auto _ : state) {
        const int fd = open(FileOf(state.range(0)).c_str(), O_RDONLY);
        std::size_t done = 0;
        for (ssize_t n = 1; fd >= 0 && n > 0; done += static_cast<std::size_t>(n))
            n = std::max<ssize_t>(read(fd, buffer.data() + done, buffer.size() - done), 0);
        if (fd < 0 || done != bytes.size() || close(fd) != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    ReportBytes(state, state.range(0));
}

BENCHMARK(Tick)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
// A colony of 10^7 packs about twice between rebuilds, each packing year costing several ordinary
// ones: the large cases run whole rebuilds, so that packing years count as often as they come.
BENCHMARK(Tick)->Arg(10'000'000)->Iterations(4 * RebuildAfter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TickLiteral)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(TickColumnsFlat)
    ->RangeMultiplier(10)
    ->Range(10'000, 10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The scaling with threads at 10^7: 1, 2, 4, 8 and every CPU.
void ThreadCounts(benchmark::internal::Benchmark* b)
{
    const auto all = static_cast<int64_t>(UsableCpus());
    for (int64_t threads : {int64_t{1}, int64_t{2}, int64_t{4}, int64_t{8}, all})
        if (threads <= all)
            b->Args({10'000'000, threads});
}
BENCHMARK(TickThreads)
    ->Apply(ThreadCounts)
    ->Iterations(2 * RebuildAfter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Closing up the columns a colony made by births would keep (age, sex, two traits: 7 bytes a person)
// over two per cent dropped at random, as a year's deaths, on range(1) threads (0: every CPU).
// Each pass closes up a fresh copy, made untimed.
void Compact(benchmark::State& state)
{
    const auto persons = static_cast<size_t>(state.range(0));
    const unsigned threads = state.range(1) == 0 ? UsableCpus() : static_cast<unsigned>(state.range(1));
    std::vector<float> ages(persons, 1.0f), agesCopy;
    std::vector<uint8_t> sexes(persons, 1), traitA(persons, 7), traitB(persons, 9), copies[3];
    std::vector<uint64_t> dropped((persons + 63) / 64, 0);
    TLocalRandom draws{0};
    for (size_t i = 0; i < persons; ++i)
        dropped[i / 64] |= uint64_t{draws.NextWide(50) == 0} << (i % 64);
    TTeam team;
    int64_t done = 0;
    for (auto _ : state) {
        state.PauseTiming();
        agesCopy = ages;
        copies[0] = sexes;
        copies[1] = traitA;
        copies[2] = traitB;
        const TColumnBytes columns[] = {
            {agesCopy.data(), 4}, {copies[0].data(), 1}, {copies[1].data(), 1}, {copies[2].data(), 1}};
        state.ResumeTiming();
        benchmark::DoNotOptimize(CompactColumns(columns, persons, dropped.data(), &team, threads));
        done += static_cast<int64_t>(persons);
    }
    ReportPerPerson(state, done);
}
BENCHMARK(Compact)
    ->Args({10'000'000, 1})
    ->Args({10'000'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One thread and every CPU; a few passes each, since each moves 1.6 GB.
BENCHMARK(ReadModifyWrite)->Arg(1)->Arg(0)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Count)->Arg(10'000'000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Save)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawWrite)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Load)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawRead)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The process's peak resident memory, from /proc.
long KilobytesOf(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

// Starts the peak resident memory afresh from what the process holds now.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak memory per person of a colony of ten million made by births, ticked for a few years:
// measured before anything else so that nothing else has raised the peak.
double BytesPerPersonAt1e7()
{
    ResetPeak();
    const long before = KilobytesOf("VmRSS:");
    auto kolonia = Colony(10'000'000);
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    int32_t most = kolonia->PeopleList.Count;
    for (int year = 0; year < 5; ++year) {
        actions::Tick(*kolonia, image);
        most = std::max(most, kolonia->PeopleList.Count);
    }
    const long peak = KilobytesOf("VmHWM:");
    return static_cast<double>(peak - before) * 1024.0 / most;
}

// The same for a colony of ten million loaded from a file in which every field of every person
// holds a value of its own (none of them what a birth gives), ticked for a few years after.
double BytesPerPersonLoadedAt1e7()
{
    const std::string file = (ScratchFolder() / "fields.txt").string();
    {
        auto kolonia = Colony(10'000'000);
        int32_t i = 0;
        kolonia->ForEachPerson([&i](T_PEOPLE* p) {
            ++i;
            p->Int1 = -i;
            p->Int2 = i * 7;
            p->Status = static_cast<uint8_t>(i % 251);
            p->Factor = 1.0f / static_cast<float>(i);
            p->TraitA = i * 3;
            p->TraitB = -i * 5;
            p->TraitC = i ^ 0x5a5a5a5a;
            p->Int3 = i * 11;
        });
        kolonia->SaveToFile(file);
    }
    ResetPeak();
    const long before = KilobytesOf("VmRSS:");
    int32_t most = 0;
    {
        T_KOLONIA kolonia;
        kolonia.LoadFromFile(file);
        TCanvas image(actions::ImageWidth, actions::ImageHeight);
        most = kolonia.PeopleList.Count;
        for (int year = 0; year < 5; ++year) {
            actions::Tick(kolonia, image);
            most = std::max(most, kolonia.PeopleList.Count);
        }
    }
    const long peak = KilobytesOf("VmHWM:");
    std::filesystem::remove(file);
    return static_cast<double>(peak - before) * 1024.0 / most;
}

// Keeps every run's seconds per person, for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const auto counter = run.counters.find("s_per_person");
            std::string name = run.benchmark_name();
            for (const char* option : {"/iterations:", "/real_time"})
                if (const size_t at = name.find(option); at != std::string::npos)
                    name.erase(at, name.find('/', at + 1) - at);
            if (counter != run.counters.end())
                perPerson[name] = counter->second.value;
            if (const auto bytes = run.counters.find("s_per_byte"); bytes != run.counters.end())
                perByte[name] = bytes->second.value;
        }
    }
    std::map<std::string, double> perPerson;
    std::map<std::string, double> perByte;
};

} // namespace

int main(int argc, char** argv)
{
    // The 10^8 cases need about 11 GB at their peak: only on request. A dozen years hold a packing
    // year, which comes every ten or so.
    if (const char* huge = std::getenv("KOLONIA_BENCH_1E8"); huge != nullptr && *huge == '1') {
        benchmark::RegisterBenchmark("Tick", Tick)
            ->Arg(Huge)
            ->Iterations(12)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("TickColumnsFlat", TickColumnsFlat)
            ->Arg(Huge)
            ->Iterations(12)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    const double bytesPerPerson = BytesPerPersonAt1e7();
    const double bytesPerPersonLoaded = BytesPerPersonLoadedAt1e7();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(ScratchFolder());

    const auto ratio = [&](const char* name, const std::string& a, const std::string& b) {
        const auto x = reporter.perPerson.find(a), y = reporter.perPerson.find(b);
        if (x != reporter.perPerson.end() && y != reporter.perPerson.end() && y->second > 0)
            std::printf("ratio %s %.3f\n", name, x->second / y->second);
    };
    std::printf("ratio cpus %u\n", UsableCpus());
    ratio("flat_over_tick_1e7", "TickColumnsFlat/10000000", "Tick/10000000");
    ratio("flat_over_tick_1e8", "TickColumnsFlat/100000000", "Tick/100000000");
    ratio("tick1_over_columns_flat_1e7", "TickThreads/10000000/1", "TickColumnsFlat/10000000");
    ratio("person_columns1_over_columns_flat_1e7", "TickPersonColumns/10000000/1",
          "TickColumnsFlat/10000000");
    ratio("flat_over_person_columns_1e7", "TickColumnsFlat/10000000", "TickPersonColumns/10000000/0");
    // The share of the memory's bandwidth a tick uses: each person's age read and written (8 B)
    // in the tick's time, over what every CPU reads and writes in the same run.
    const auto fraction = [&](const char* name, const std::string& tick) {
        const auto t = reporter.perPerson.find(tick), b = reporter.perByte.find("ReadModifyWrite/0");
        if (t != reporter.perPerson.end() && b != reporter.perByte.end() && t->second > 0)
            std::printf("ratio %s %.3f\n", name, 8.0 * b->second / t->second);
    };
    fraction("bandwidth_fraction_1e7", "Tick/10000000");
    fraction("bandwidth_fraction_1e8", "Tick/100000000");
    fraction("person_columns_bandwidth_fraction_1e7", "TickPersonColumns/10000000/0");
    ratio("count_over_tick_1e7", "Count/10000000", "Tick/10000000");
    ratio("literal_over_tick_1e6", "TickLiteral/1000000", "Tick/1000000");
    ratio("tick_over_flat_1e6", "Tick/1000000", "TickColumnsFlat/1000000");
    ratio("tick_over_flat_1e7", "Tick/10000000", "TickColumnsFlat/10000000");
    std::printf("ratio bytes_per_person_1e7 %.1f\n", bytesPerPerson);
    std::printf("ratio bytes_per_person_loaded_1e7 %.1f\n", bytesPerPersonLoaded);
    ratio("save_over_raw_1e6", "Save/1000000", "RawWrite/1000000");
    ratio("load_over_raw_1e6", "Load/1000000", "RawRead/1000000");
    ratio("save_over_raw_1e7", "Save/10000000", "RawWrite/10000000");
    ratio("load_over_raw_1e7", "Load/10000000", "RawRead/10000000");
    return 0;
}
