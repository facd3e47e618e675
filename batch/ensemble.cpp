#include "ensemble.h"

#include "cpus.h"
#include "files.h"
#include "outputfile.h"
#include "random.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// A run's results travel from its child to the parent through an unnamed temporary file, as
// events: a kind byte, the payload's length (4 bytes) and the payload.
enum TEventKind : char {
    PrintEvent = 'P',
    ReportEvent = 'E',
    CollectStartEvent = 'S', // line (8 bytes), then the file as written
    CollectStopEvent = 'X',
    RowEvent = 'R', // tick line (8), collected (1), then the row's fields
};

template <typename T> void Put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T> T Take(std::string_view& in)
{
    T value{};
    if (in.size() >= sizeof value) {
        std::memcpy(&value, in.data(), sizeof value);
        in.remove_prefix(sizeof value);
    }
    return value;
}

// The child's side. Rows wait in a buffer kept from the start, so that a child short of memory can
// still say so; lines and messages go out at once, so a run that dies keeps what it printed.
class TEventOutput : public TRunOutput {
public:
    explicit TEventOutput(int fd) : fd_(fd) { buffer_.reserve(BufferSize); }

    void Print(const std::string& line) override { Event(PrintEvent, line, true); }
    void Report(const std::string& message) override { Event(ReportEvent, message, true); }
    void CollectStart(const TCommand& record) override
    {
        std::string payload;
        Put(payload, record.Line);
        payload += record.File;
        Event(CollectStartEvent, payload, false);
    }
    void CollectStop() override { Event(CollectStopEvent, {}, false); }
    void Row(const TCommand& tick, const TTickRow& row, bool collected) override
    {
        char payload[8 + 1 + 8 + 4 * 3 + 8 * 2];
        std::string_view out(payload, sizeof payload);
        char* at = payload;
        auto put = [&](const auto& value) {
            std::memcpy(at, &value, sizeof value);
            at += sizeof value;
        };
        put(tick.Line);
        put(static_cast<char>(collected));
        put(row.Year);
        put(row.Men);
        put(row.Women);
        put(row.Total);
        put(row.Births);
        put(row.Deaths);
        Event(RowEvent, out, false);
    }
    void Flush()
    {
        if (!buffer_.empty())
            (void)WriteAll(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
    }

private:
    static constexpr size_t BufferSize = 1 << 16;

    void Event(char kind, std::string_view payload, bool now)
    {
        char head[5] = {kind};
        const auto size = static_cast<uint32_t>(std::min<size_t>(payload.size(), UINT32_MAX));
        std::memcpy(head + 1, &size, 4);
        if (buffer_.size() + sizeof head + size > BufferSize)
            Flush();
        if (sizeof head + size > BufferSize) {
            (void)WriteAll(fd_, head, sizeof head);
            (void)WriteAll(fd_, payload.data(), size);
        } else {
            buffer_.append(head, sizeof head);
            buffer_.append(payload.data(), size);
        }
        if (now)
            Flush();
    }

    int fd_;
    std::string buffer_;
};

// A temporary file with no name, gone when its last descriptor closes.
int TemporaryFile(std::string& error)
{
    const char* env = std::getenv("TMPDIR");
    const std::string folder = env != nullptr && *env != '\0' ? env : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string pattern = folder + "/kolonia-batch-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = folder + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(pattern.c_str());
    return fd;
}

// Where a finished run's results lie: its spawner's file, from Begin to End, and how it ended.
struct TRun {
    bool Done = false;
    int Status = 0; // as waitpid gives it; with Started false, the errno of a failed fork
    bool Started = true;
    size_t Spawner = 0;
    uint64_t Begin = 0, End = 0;
};

// What a spawner tells the parent about one run.
struct TRunReport {
    uint32_t Index = 0;
    int32_t Status = 0;
    int32_t ForkError = 0; // the run's process could not be made
    uint64_t Begin = 0, End = 0;
};

// A spawner is a process of the ensemble's own that makes one child process per run it is given,
// waits for it, and reports where the run's events lie in its file. The parent hands runs to J
// spawners, so that the forks and the reaping of the runs happen side by side rather than one
// after another in the parent.
struct TSpawner {
    pid_t Pid = -1;
    int Tasks = -1;   // the parent writes run indices here
    int Reports = -1; // and reads TRunReport here
    int Fd = -1;      // the events of the spawner's runs, one after another
    bool Busy = false;
};

class TEnsemble {
public:
    TEnsemble(const std::vector<TCommand>& commands, const TEnsembleOptions& options, std::ostream& out,
              std::ostream& err)
        : commands_(commands), options_(options), out_(out), err_(err),
          seeds_(RunSeeds(options.Seed, options.Runs)), runs_(options.Runs)
    {
        jobs_ = std::clamp<unsigned>(options.Jobs, 1, options.Runs);
        budget_ = std::max(1u, UsableCpus() / jobs_);
        // Finished runs wait in their spawners' files for the runs before them; this many at most.
        window_ = std::max<uint32_t>(4 * jobs_, 256);
    }

    ~TEnsemble() { StopAll(); }

    int Run()
    {
        start_ = options_.Progress.Now();
        const auto interval =
            std::chrono::duration_cast<std::chrono::milliseconds>(options_.Progress.Interval);
        uint32_t next = 0; // the next run to start, from 0
        while (emitted_ < runs_.size()) {
            if (Interrupted())
                return Stop(130);
            // Runs go to idle spawners; a new spawner is made only when none is idle, so that the
            // first runs start before the last spawners are there.
            while (next < runs_.size() && next - emitted_ < window_) {
                size_t idle = 0;
                while (idle < spawners_.size() && spawners_[idle].Busy)
                    ++idle;
                if (idle == spawners_.size()) {
                    std::string error;
                    if (spawners_.size() == jobs_)
                        break;
                    if (!StartSpawner(error)) {
                        if (spawners_.empty()) {
                            ReportFatal(next, "cannot start: " + error);
                            return Stop(1);
                        }
                        jobs_ = static_cast<unsigned>(spawners_.size()); // fewer at once, then
                        break;
                    }
                }
                const uint32_t index = next++;
                if (!WriteAll(spawners_[idle].Tasks, &index, sizeof index).empty()) {
                    ReportFatal(index, "its process is gone");
                    return Stop(1);
                }
                spawners_[idle].Busy = true;
                runs_[index].Spawner = idle;
            }
            Emit();
            if (emitted_ == runs_.size())
                break;

            std::vector<pollfd> ready;
            for (const TSpawner& spawner : spawners_)
                ready.push_back({spawner.Reports, POLLIN, 0});
            const int timeout =
                options_.Progress.Enabled ? static_cast<int>(std::max<int64_t>(interval.count(), 1)) : -1;
            const int got = ::poll(ready.data(), ready.size(), timeout);
            if (got < 0 && errno != EINTR) {
                err_ << "kolonia-batch: waiting for the runs: " << std::strerror(errno) << '\n';
                return Stop(1);
            }
            for (size_t i = 0; got > 0 && i < ready.size(); ++i) {
                if (ready[i].revents == 0)
                    continue;
                TRunReport report;
                if (!ReadReport(spawners_[i].Reports, report) || report.Index >= runs_.size()) {
                    ReportFatal(emitted_, "a process of the runs ended unexpectedly");
                    return Stop(1);
                }
                TRun& run = runs_[report.Index];
                run.Done = true;
                run.Status = report.ForkError != 0 ? report.ForkError : report.Status;
                run.Started = report.ForkError == 0;
                run.Begin = report.Begin;
                run.End = report.End;
                spawners_[i].Busy = false;
                ++finished_;
            }
            ShowProgress();
        }
        ClearProgress();
        out_.flush();
        CommitCombined();
        return failed_ ? 1 : 0;
    }

private:
    bool Interrupted() const { return options_.Interrupt != nullptr && *options_.Interrupt != 0; }

    static bool ReadReport(int fd, TRunReport& report)
    {
        auto* bytes = reinterpret_cast<char*>(&report);
        size_t have = 0;
        while (have < sizeof report) {
            const ssize_t got = ::read(fd, bytes + have, sizeof report - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            have += static_cast<size_t>(got);
        }
        return true;
    }

    bool StartSpawner(std::string& error)
    {
        TSpawner spawner;
        int tasks[2] = {-1, -1}, reports[2] = {-1, -1};
        spawner.Fd = TemporaryFile(error);
        if (spawner.Fd < 0)
            return false;
        if (::pipe2(tasks, O_CLOEXEC) != 0 || ::pipe2(reports, O_CLOEXEC) != 0) {
            error = std::strerror(errno);
            for (const int fd : {tasks[0], tasks[1], reports[0], reports[1], spawner.Fd})
                if (fd >= 0)
                    ::close(fd);
            return false;
        }
        out_.flush();
        err_.flush();
        const pid_t parent = ::getpid();
        spawner.Pid = ::fork();
        if (spawner.Pid < 0) {
            error = std::strerror(errno);
            for (const int fd : {tasks[0], tasks[1], reports[0], reports[1], spawner.Fd})
                ::close(fd);
            return false;
        }
        if (spawner.Pid == 0) {
            // The other spawners' pipes stay with the parent, so that each sees its own end.
            for (const TSpawner& other : spawners_) {
                ::close(other.Tasks);
                ::close(other.Reports);
            }
            ::close(tasks[1]);
            ::close(reports[0]);
            Spawn(tasks[0], reports[1], spawner.Fd, parent);
        }
        ::close(tasks[0]);
        ::close(reports[1]);
        spawner.Tasks = tasks[1];
        spawner.Reports = reports[0];
        spawners_.push_back(spawner);
        return true;
    }

    [[noreturn]] void Spawn(int tasks, int reports, int fd, pid_t parent)
    {
        // The parent alone answers Ctrl-C, by ending its spawners; none outlives it.
        ::signal(SIGINT, SIG_IGN);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        const pid_t self = ::getpid();
        for (;;) {
            uint32_t index = 0;
            ssize_t got;
            do
                got = ::read(tasks, &index, sizeof index);
            while (got < 0 && errno == EINTR);
            if (got != sizeof index || index >= seeds_.size())
                ::_exit(0);
            TRunReport report;
            report.Index = index;
            const off_t begin = ::lseek(fd, 0, SEEK_END);
            report.Begin = begin < 0 ? 0 : static_cast<uint64_t>(begin);
            const pid_t pid = ::fork();
            if (pid == 0)
                Child(index, fd, self);
            if (pid < 0) {
                report.ForkError = errno;
            } else {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                report.Status = status;
            }
            const off_t end = ::lseek(fd, 0, SEEK_END);
            report.End = end < 0 ? report.Begin : static_cast<uint64_t>(end);
            if (!WriteAll(reports, &report, sizeof report).empty())
                ::_exit(1);
        }
    }

    [[noreturn]] void Child(uint32_t index, int fd, pid_t parent)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        SetThreadBudget(budget_);
        RandomState = seeds_[index];
        int code = 1;
        TEventOutput output(fd);
        try {
            TRunSettings settings;
            settings.Run = index + 1;
            settings.Seed = seeds_[index];
            settings.Runs = options_.Runs;
            settings.DrawLimit = RunStride(options_.Runs);
            settings.AllRows = static_cast<bool>(options_.OnRunRows);
            auto runner = std::make_unique<TRunner>(output, settings);
            code = runner->Run(commands_) ? 0 : 1;
        } catch (const std::bad_alloc&) {
            output.Report("Out of memory");
        }
        output.Flush();
        ::_exit(code);
    }

    void ReportFatal(uint32_t index, const std::string& message)
    {
        ClearProgress();
        err_ << "kolonia-batch: run " << index + 1 << ": " << message << '\n';
        err_.flush();
    }

    int Stop(int status)
    {
        StopAll();
        ClearProgress();
        CommitCombined(); // with the whole rows of the runs passed on so far
        out_.flush();
        err_.flush();
        return status;
    }

    // Puts the combined records in place once no run adds to them any more.
    void CommitCombined()
    {
        for (const auto& [file, reason] : combined_.CommitAll()) {
            out_.flush();
            err_ << "kolonia-batch: record " << file << ": " << reason << '\n';
            failed_ = true;
        }
    }

    // Ends the spawners, all at once; each one's run ends with it.
    void StopAll()
    {
        for (const TSpawner& spawner : spawners_)
            if (spawner.Pid > 0)
                ::kill(spawner.Pid, SIGKILL);
        for (TSpawner& spawner : spawners_) {
            if (spawner.Pid > 0) {
                while (::waitpid(spawner.Pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                spawner.Pid = -1;
            }
            for (int* fd : {&spawner.Tasks, &spawner.Reports, &spawner.Fd})
                if (*fd >= 0) {
                    ::close(*fd);
                    *fd = -1;
                }
        }
    }

    // Passes on every finished run whose predecessors are all passed on.
    void Emit()
    {
        bool any = false;
        while (emitted_ < runs_.size() && runs_[emitted_].Done) {
            if (!any)
                ClearProgress();
            any = true;
            EmitRun(emitted_);
            ++emitted_;
        }
        if (any) {
            out_.flush();
            err_.flush();
            ShowProgress();
        }
    }

    void EmitRun(uint32_t index)
    {
        const uint32_t number = index + 1;
        const std::string prefix = std::to_string(number) + ' ';
        const std::string messagePrefix = "kolonia-batch: run " + std::to_string(number) + ": ";
        const std::string rowPrefix = std::to_string(number) + ',' + std::to_string(seeds_[index]) + ',';
        TRunRows rows;
        rows.Run = number;
        rows.Seed = seeds_[index];

        std::string file;    // the combined file this run's rows go to, empty while none
        std::string pending; // its rows not yet written
        int64_t pendingLine = 0;
        auto flushRows = [&] {
            if (file.empty() || pending.empty())
                return;
            std::string error = combined_.Add(file, pending);
            pending.clear();
            if (!error.empty()) {
                out_.flush();
                err_ << messagePrefix << "line " << pendingLine << ": record " << file << ": " << error
                     << " (recording stopped)\n";
                failed_ = true;
                file.clear();
            }
        };

        const TRun& run = runs_[index];
        if (!run.Started) {
            out_.flush();
            err_ << messagePrefix << "cannot start: " << std::strerror(run.Status) << '\n';
            failed_ = true;
            return;
        }
        const int fd = spawners_[run.Spawner].Fd;
        std::string data(run.End - run.Begin, '\0');
        for (size_t have = 0; have < data.size();) {
            const ssize_t got =
                ::pread(fd, data.data() + have, data.size() - have, static_cast<off_t>(run.Begin + have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                data.resize(have); // what could be read is passed on
                break;
            }
            have += static_cast<size_t>(got);
        }
        // The space is given back; a file system that cannot punch holes keeps it until the end.
        (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(run.Begin),
                          static_cast<off_t>(run.End - run.Begin));
        std::string_view in = data;
        while (in.size() >= 5) {
            const char kind = in[0];
            uint32_t size = 0;
            std::memcpy(&size, in.data() + 1, 4);
            if (in.size() - 5 < size)
                break; // cut off by the run's death
            std::string_view payload = in.substr(5, size);
            in.remove_prefix(5 + size);
            switch (kind) {
            case PrintEvent:
                out_ << prefix << payload << '\n';
                break;
            case ReportEvent:
                out_.flush();
                err_ << messagePrefix << payload << '\n';
                break;
            case CollectStartEvent: {
                flushRows();
                const auto line = Take<int64_t>(payload);
                file = payload;
                const std::string failure = combined_.Begin(file, std::string("run,seed,") + RecordHeader);
                if (!failure.empty()) {
                    out_.flush();
                    err_ << messagePrefix << "line " << line << ": record " << file << ": " << failure
                         << '\n';
                    failed_ = true;
                    file.clear();
                }
                break;
            }
            case CollectStopEvent:
                flushRows();
                file.clear();
                break;
            case RowEvent: {
                const auto line = Take<int64_t>(payload);
                const bool collected = Take<char>(payload) != 0;
                TTickRow row;
                row.Year = Take<double>(payload);
                row.Men = Take<int32_t>(payload);
                row.Women = Take<int32_t>(payload);
                row.Total = Take<int32_t>(payload);
                row.Births = Take<int64_t>(payload);
                row.Deaths = Take<int64_t>(payload);
                row.Stepped = true;
                if (collected && !file.empty()) {
                    if (pending.empty())
                        pendingLine = line;
                    pending += rowPrefix + FormatRow(row);
                    if (pending.size() >= (1 << 20))
                        flushRows();
                }
                if (options_.OnRunRows)
                    rows.Rows.push_back(row);
                break;
            }
            default:
                in = {};
                break;
            }
        }
        flushRows();

        const int status = run.Status;
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) != 0)
                failed_ = true;
        } else {
            const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            out_.flush();
            err_ << messagePrefix << "ended by signal " << signal << " (" << ::strsignal(signal) << ")\n";
            failed_ = true;
        }
        if (options_.OnRunRows)
            options_.OnRunRows(rows);
    }

    void ShowProgress()
    {
        if (!options_.Progress.Enabled || finished_ == runs_.size())
            return;
        const auto now = options_.Progress.Now();
        if (now - start_ < options_.Progress.Delay)
            return;
        err_ << "\rkolonia-batch: runs " << finished_ << "/" << runs_.size() << " done ("
             << PaceText(finished_, runs_.size(), now - start_, "runs") << ")\033[K";
        err_.flush();
        progressShown_ = true;
    }

    void ClearProgress()
    {
        if (!progressShown_)
            return;
        err_ << "\r\033[K";
        err_.flush();
        progressShown_ = false;
    }

    const std::vector<TCommand>& commands_;
    const TEnsembleOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    const std::vector<uint32_t> seeds_;
    std::vector<TRun> runs_;
    std::vector<TSpawner> spawners_;
    TSharedOutputs combined_; // the combined records, by real target
    unsigned jobs_ = 1;
    unsigned budget_ = 1;
    uint32_t window_ = 1;
    uint32_t emitted_ = 0;
    uint32_t finished_ = 0;
    bool failed_ = false;
    bool progressShown_ = false;
    std::chrono::steady_clock::time_point start_;
};

} // namespace

int RunEnsemble(const std::vector<TCommand>& commands, const TEnsembleOptions& options, std::ostream& out,
                std::ostream& err)
{
    if (options.Runs > 1) {
        TEnsemble ensemble(commands, options, out, err);
        return ensemble.Run();
    }
    // One run is the plain run, in this process, with the tick commands' progress line.
    RandomState = options.Seed;
    TStreamOutput output(out, err);
    TRunSettings settings;
    settings.Seed = options.Seed;
    settings.Interrupt = options.Interrupt;
    settings.AllRows = static_cast<bool>(options.OnRunRows);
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
