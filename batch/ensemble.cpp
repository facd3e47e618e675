#include "ensemble.h"

#include "chartloader.h"
#include "cpus.h"
#include "progress.h"
#include "random.h"
#include "replicate.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <system_error>
#include <thread>

namespace batch {

uint64_t RunStride(uint32_t runs)
{
    const uint64_t stride = (uint64_t{1} << 32) / std::max<uint32_t>(runs, 1);
    return stride % 2 == 0 ? stride - 1 : stride;
}

std::vector<uint32_t> RunSeeds(uint32_t seed, uint32_t runs)
{
    const uint64_t stride = RunStride(runs);
    std::vector<uint32_t> seeds;
    seeds.reserve(runs);
    for (uint32_t r = 0; r < runs; ++r)
        seeds.push_back(JumpRandomState(seed, uint64_t{r} * stride));
    return seeds;
}

uint32_t RunSeed(TGenerator generator, uint32_t seed, uint32_t runs, uint32_t run)
{
    return generator == TGenerator::Colony ? JumpRandomState(seed, uint64_t{run - 1} * RunStride(runs))
                                           : seed;
}

TJobShares ShareCpus(unsigned jobs, uint32_t runs, unsigned cpus)
{
    TJobShares shares;
    shares.Jobs = std::clamp<unsigned>(jobs, 1, std::max<uint32_t>(runs, 1));
    shares.Threads = std::max(1u, cpus / shares.Jobs);
    return shares;
}

namespace {

// The runs handed to worker threads in run order; finished runs' logs wait here until the runs
// before them are passed on. This thread passes them on and shows the progress.
class TEnsemble {
public:
    TEnsemble(const std::vector<TCommand>& commands, const TEnsembleOptions& options, std::ostream& out,
              std::ostream& err)
        : commands_(commands), options_(options), first_(options.Only.First),
          count_(uint64_t{options.Only.Last != 0 ? options.Only.Last : options.Runs} - options.Only.First +
                 1),
          merger_(out, err, options.OnRunRows, options.Records),
          progress_(options.Progress, err, static_cast<uint32_t>(count_)), out_(out), err_(err)
    {
        shares_ = ShareCpus(options.Jobs, static_cast<uint32_t>(count_), UsableCpus());
        // Finished runs wait in memory for the runs before them; this many at most, each in its
        // place of a ring, so that memory does not grow with the runs.
        window_ = std::max<uint32_t>(4 * shares_.Jobs, 256);
        logs_.resize(window_);
    }

    ~TEnsemble() { StopWorkers(); }

    int Run()
    {
        const bool charts = std::any_of(commands_.begin(), commands_.end(), [](const TCommand& command) {
            return command.Op == TOp::Chart || command.Op == TOp::Pyramid;
        });
        if (charts) {
            // The runs' charts share this thread's application. Should it fail, each chart says
            // why on its own line, as without it.
            (void)charts_.Begin();
        }
        StartWorkers();
        std::unique_lock lock(mutex_);
        while (emitted_ < count_ && !Interrupted()) {
            if (workers_.empty() && next_ < count_)
                RunNext(lock); // no thread could be had: the runs go on this one
            PassOn(lock);
            if (emitted_ == count_)
                break;
            progress_.Show(static_cast<uint32_t>(finished_));
            if (!workers_.empty())
                finishedChanged_.wait_for(lock, Look);
        }
        lock.unlock();
        StopWorkers();
        progress_.Clear();
        merger_.Finish(); // the combined records, with the runs passed on, Ctrl-C or not
        out_.flush();
        err_.flush();
        if (Interrupted())
            return 130;
        return merger_.Failed() ? 1 : 0;
    }

private:
    // How often Ctrl-C and the progress line are looked at.
    static constexpr std::chrono::milliseconds Look{50};

    bool Interrupted() const { return options_.Interrupt != nullptr && *options_.Interrupt != 0; }

    void StartWorkers()
    {
        ended_.assign(shares_.Jobs, false);
        std::lock_guard lock(mutex_);
        most_ = shares_.Jobs;
        for (unsigned i = 0; i < shares_.Jobs; ++i) {
            try {
                workers_.emplace_back([this, i] { Work(i); });
            } catch (const std::system_error&) {
                break; // no more threads to be had: fewer runs at once
            }
            ++working_;
        }
    }

    void StopWorkers()
    {
        std::unique_lock lock(mutex_);
        stop_ = true;
        room_.notify_all();
        while (working_ > 0) {
            if (Interrupted() && options_.InterruptSignal != 0)
                for (size_t i = 0; i < workers_.size(); ++i)
                    if (!ended_[i])
                        ::pthread_kill(workers_[i].native_handle(), options_.InterruptSignal);
            workerEnded_.wait_for(lock, Look);
        }
        lock.unlock();
        for (std::thread& worker : workers_)
            worker.join();
        workers_.clear();
    }

    void Work(unsigned worker)
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!stop_ && !Interrupted() && !Done() && !MayStart())
                room_.wait_for(lock, Look);
            if (stop_ || Interrupted() || Done())
                break;
            RunNext(lock);
        }
        ended_[worker] = true;
        --working_;
        workerEnded_.notify_all();
    }

    // No run is left to start, nor will one be given back.
    bool Done() const { return next_ >= count_ && again_.empty() && active_ == 0; }
    // A run may start now: one is waiting, and fewer runs go than may.
    bool MayStart() const
    {
        return active_ < most_ && (!again_.empty() || (next_ < count_ && next_ - emitted_ < window_));
    }

    // Takes the next run (one given back first) and makes it with the lock let go; its log waits
    // to be passed on. A run that ran out of memory beside others is given back, to be made again
    // with fewer runs at once: the budget of memory is the process's, and the same run alone may
    // fit. Made again, it gives the same bytes (its files, too, are written again the same); only
    // a run that runs out alone ends with it.
    void RunNext(std::unique_lock<std::mutex>& lock)
    {
        uint64_t index = 0;
        if (!again_.empty()) {
            index = again_.back();
            again_.pop_back();
        } else {
            index = next_++;
        }
        ++active_;
        const uint64_t startedBefore = started_++;
        const bool aloneAtStart = active_ == 1;
        lock.unlock();
        std::unique_ptr<TRunLog> log = RunOne(index);
        lock.lock();
        const bool alone = aloneAtStart && active_ == 1 && started_ == startedBefore + 1;
        if (log->ShortOfMemory && !alone && !Interrupted()) {
            most_ = std::max(1u, std::min(most_, active_ - 1));
            again_.push_back(index);
        } else {
            logs_[index % window_] = std::move(log);
            ++finished_;
        }
        --active_;
        room_.notify_all();
        finishedChanged_.notify_one();
    }

    // The index-th run of the slice.
    std::unique_ptr<TRunLog> RunOne(uint64_t index) const
    {
        TRunSettings settings;
        settings.Generator = options_.Generator;
        settings.Run = static_cast<uint32_t>(first_ + index);
        settings.Seed = RunSeed(options_.Generator, options_.Seed, options_.Runs, settings.Run);
        settings.Runs = options_.Runs;
        // pcg32's streams never meet; the colony's runs share its cycle.
        settings.DrawLimit = options_.Generator == TGenerator::Colony ? RunStride(options_.Runs) : 0;
        settings.AllRows = static_cast<bool>(options_.OnRunRows);
        settings.Interrupt = options_.Interrupt;
        settings.Combined = options_.Combined;
        settings.Charts = options_.Charts;
        auto log = std::make_unique<TRunLog>(settings.Run, settings.Seed, settings.AllRows);
        RunReplicate(commands_, settings, shares_.Threads, *log);
        return log;
    }

    // Passes on every finished run whose predecessors are all passed on; the lock is let go
    // meanwhile, so that the workers go on.
    void PassOn(std::unique_lock<std::mutex>& lock)
    {
        bool any = false;
        while (emitted_ < count_ && logs_[emitted_ % window_] && !Interrupted()) {
            std::unique_ptr<TRunLog> log = std::move(logs_[emitted_ % window_]);
            lock.unlock();
            if (!any)
                progress_.Clear();
            any = true;
            merger_.Pass(*log);
            log.reset();
            lock.lock();
            ++emitted_;
            room_.notify_all();
        }
    }

    const std::vector<TCommand>& commands_;
    const TEnsembleOptions& options_;
    const uint32_t first_; // the slice's first run
    const uint64_t count_; // and how many it holds
    TJobShares shares_;
    uint32_t window_ = 256;

    std::mutex mutex_; // guards what follows
    std::condition_variable finishedChanged_, room_, workerEnded_;
    // A finished run's, until it is passed on: run index of the slice at index % window_.
    std::vector<std::unique_ptr<TRunLog>> logs_;
    uint64_t next_ = 0;           // the next run to start, from 0
    std::vector<uint64_t> again_; // runs given back, to be made again first
    unsigned active_ = 0;         // runs being made
    unsigned most_ = 1;           // the most runs at once
    uint64_t started_ = 0;        // runs started so far, those made again included
    uint64_t finished_ = 0;
    uint64_t emitted_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
    std::vector<bool> ended_; // by worker: it has left Work()
    unsigned working_ = 0;    // workers not yet ended

    TChartDrawer charts_{options_.Charts}; // made before the workers and ended after them
    TRunMerger merger_;                    // this thread's alone
    TRunsProgress progress_;
    std::ostream& out_;
    std::ostream& err_;
};

} // namespace

int RunEnsemble(const std::vector<TCommand>& commands, const TEnsembleOptions& options, std::ostream& out,
                std::ostream& err)
{
    if (options.Runs > 1 || options.Combined) {
        TEnsemble ensemble(commands, options, out, err);
        return ensemble.Run();
    }
    // One run is the plain run, on this thread, with the tick commands' progress line.
    TStreamOutput output(out, err);
    TRunSettings settings;
    settings.Generator = options.Generator;
    settings.Seed = options.Seed;
    settings.Interrupt = options.Interrupt;
    settings.AllRows = static_cast<bool>(options.OnRunRows);
    settings.Charts = options.Charts;
    TRunner runner(output, settings, options.Progress, &err);
    const bool ok = runner.Run(commands);
    out.flush();
    if (runner.End == TRunEnd::Interrupted)
        return 130;
    if (options.OnRunRows)
        options.OnRunRows(TRunRows{1, options.Seed, std::move(output.Rows)});
    return ok ? 0 : 1;
}

} // namespace batch
