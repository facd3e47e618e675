// The replicates of kolonia-batch: four runs per CPU of one script (10000 newcomers with random
// ages, then 200 years: some 20 ms a run), one at a time and on all CPUs at once. The run count is a multiple of the CPUs,
// so that every round of runs keeps every CPU busy. The tool itself is timed, as a user waits for
// it: the runs' threads, and passing on their results in run order. scripts/bench.sh turns the two
// into "ratio ensemble_speedup_per_cpu": the speedup over one job, per CPU.
#include "cpus.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr unsigned RunsPerCpu = 4;

// Runs kolonia-batch with its output thrown away; its exit status.
int RunTool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), KOLONIA_BATCH_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (error != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Arg 0: as many jobs as CPUs.
void Ensemble(benchmark::State& state)
{
    const unsigned cpus = UsableCpus();
    const unsigned jobs = state.range(0) == 0 ? cpus : static_cast<unsigned>(state.range(0));
    const unsigned runs = RunsPerCpu * cpus;
    const std::filesystem::path script = std::filesystem::temp_directory_path() /
                                         ("kolonia-bench-ensemble-" + std::to_string(getpid()) + ".txt");
    std::ofstream(script) << "birth 20\nrandom-age\ntick 200\ntotal\n";
    for (auto _ : state) {
        if (RunTool({"--runs", std::to_string(runs), "--jobs", std::to_string(jobs), script.string()}) != 0) {
            state.SkipWithError("kolonia-batch failed");
            break;
        }
    }
    std::filesystem::remove(script);
    state.counters["jobs"] = jobs;
    state.counters["cpus"] = cpus;
    state.counters["runs"] = runs;
    state.counters["runs_per_s"] = benchmark::Counter(
        static_cast<double>(runs) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(Ensemble)->ArgName("jobs")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
