// Replicates: one script run K times, each on its own fresh colony and its own stretch of the
// generator's cycle, J runs at a time on threads of this process. Each run's lines, messages and
// recorded rows are passed on in run order (merge.h), so the output is the same for every J.
#pragma once

#include "merge.h"
#include "runner.h"
#include "script.h"
#include "streams.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace batch {

// The most runs one command line may ask for.
constexpr uint32_t MaxRuns = 65536;

// G, the draws between two runs' start states: floor(2^32 / runs), less one when that is even.
// Two streams of this generator differ by a^n times their start difference, so starts a power of
// two apart would make one run's draws a fixed rotation of another's; an odd G avoids that.
uint64_t RunStride(uint32_t runs);
// The start state of each run: run r starts (r - 1) * G draws after seed.
std::vector<uint32_t> RunSeeds(uint32_t seed, uint32_t runs);

struct TEnsembleOptions {
    TGenerator Generator = TGenerator::Colony;
    uint32_t Seed = 0;
    uint32_t Runs = 1;
    // The runs made, First..Last of the Runs (Last 0: to the last); each is made, numbered and
    // written as in the whole experiment.
    TRunSlice Only{1, 0};
    unsigned Jobs = 1; // runs at once; more than Runs is as many as Runs
    TProgressOptions Progress;
    const volatile std::sig_atomic_t* Interrupt = nullptr; // when it turns non-zero, all runs stop
    // The signal whose handler sets *Interrupt, 0 for none. Once interrupted, it is sent to every
    // run's thread until the thread ends, so that a run waiting in the system (opening a pipe
    // nobody reads, say) is woken to stop, as the signal wakes a program of one thread.
    int InterruptSignal = 0;
    // Called for each run in run order, once it and every run before it have finished, with every
    // tick's row. Unset, the runs keep rows only for the combined record files.
    std::function<void(const TRunRows&)> OnRunRows;
    // How every run's charts are drawn.
    charts::TChartStyle Charts;
};

// The runs at once and the threads each run's colony may use: never more runs than asked for nor
// than runs there are, and runs x threads within the CPUs.
struct TJobShares {
    unsigned Jobs = 1;
    unsigned Threads = 1;
};
TJobShares ShareCpus(unsigned jobs, uint32_t runs, unsigned cpus);

// What {seed} stands for in run `run` (from 1) of `runs`, and the seed column of the combined
// record: the run's start state under the colony's generator, the experiment's seed under pcg32.
uint32_t RunSeed(TGenerator generator, uint32_t seed, uint32_t runs, uint32_t run);

// Runs the checked script Runs times. One run is the plain run, made on this thread. With more, a
// run's printed lines go to out, each prefixed by its number and a blank; its messages to err as
// "kolonia-batch: run R: ..."; rows of a record whose file holds no placeholder to that file,
// "run,seed," before each, run by run. When fewer threads can be had than asked for, fewer runs
// go at once. Returns the exit status: 0 when every command of every run succeeded, 1 when any
// failed, 130 when interrupted.
int RunEnsemble(const std::vector<TCommand>& commands, const TEnsembleOptions& options, std::ostream& out,
                std::ostream& err);

} // namespace batch
