#include "ensemble.h"

#include "cpus.h"
#include "files.h"
#include "random.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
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

// While the progress line is on, a timer interrupts the wait for the runs five times a second, so
// that the line shows the time going by even before a run ends. Children do not inherit it.
extern "C" void OnTimer(int) {}

class TProgressTimer {
public:
    explicit TProgressTimer(const TProgressOptions& progress) : on_(progress.Enabled)
    {
        if (!on_)
            return;
        struct sigaction action {};
        action.sa_handler = OnTimer;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &previous_);
        const auto interval =
            std::chrono::duration_cast<std::chrono::microseconds>(progress.Interval).count();
        const timeval every{static_cast<time_t>(interval / 1000000),
                            static_cast<suseconds_t>(interval % 1000000)};
        const itimerval timer{every, every};
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~TProgressTimer()
    {
        if (!on_)
            return;
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }
    TProgressTimer(const TProgressTimer&) = delete;
    TProgressTimer& operator=(const TProgressTimer&) = delete;

private:
    bool on_;
    struct sigaction previous_ {};
};

struct TRun {
    pid_t Pid = 0;
    int Fd = -1;
    bool Done = false;
    int Status = 0;
};

// A combined record file: begun once the first run reaches its record command.
struct TCombinedFile {
    bool Begun = false;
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
        // Finished runs wait, each with its file open, for the runs before them.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
            if (files.rlim_cur < files.rlim_max) {
                files.rlim_cur = files.rlim_max;
                (void)::setrlimit(RLIMIT_NOFILE, &files);
            }
            (void)::getrlimit(RLIMIT_NOFILE, &files);
        }
        const uint64_t openable = files.rlim_cur > 128 ? files.rlim_cur - 64 : 64;
        window_ =
            static_cast<uint32_t>(std::clamp<uint64_t>(std::max<uint64_t>(4 * jobs_, 256), jobs_, openable));
    }

    ~TEnsemble() { StopAll(); }

    int Run()
    {
        start_ = options_.Progress.Now();
        TProgressTimer timer(options_.Progress);
        uint32_t next = 0; // the next run to start, from 0
        while (emitted_ < runs_.size()) {
            if (Interrupted())
                return Stop(130);
            while (active_ < jobs_ && next < runs_.size() && next - emitted_ < window_) {
                const int started = Start(next);
                if (started < 0)
                    return Stop(1);
                if (started == 0)
                    break; // wait for a run to end, then try again
                ++next;
            }
            Emit();
            if (emitted_ == runs_.size())
                break;
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, 0);
            if (pid < 0) {
                if (errno == EINTR) {
                    ShowProgress();
                    continue;
                }
                err_ << "kolonia-batch: waiting for the runs: " << std::strerror(errno) << '\n';
                return Stop(1);
            }
            for (TRun& run : runs_)
                if (run.Pid == pid && !run.Done) {
                    run.Done = true;
                    run.Status = status;
                    --active_;
                    ++finished_;
                    break;
                }
            ShowProgress();
        }
        ClearProgress();
        out_.flush();
        if (!out_) {
            err_ << "kolonia-batch: cannot write to standard output\n";
            failed_ = true;
        }
        return failed_ ? 1 : 0;
    }

private:
    bool Interrupted() const { return options_.Interrupt != nullptr && *options_.Interrupt != 0; }

    // Starts run index; 1 when started, 0 when the system has no room for another process now
    // (another run must end first), -1 when it cannot start at all.
    int Start(uint32_t index)
    {
        std::string error;
        const int fd = TemporaryFile(error);
        if (fd < 0) {
            ReportFatal(index, "cannot make its temporary file: " + error);
            return -1;
        }
        out_.flush();
        err_.flush();
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int code = errno;
            ::close(fd);
            if (active_ > 0 && (code == EAGAIN || code == ENOMEM)) {
                jobs_ = active_;
                return 0;
            }
            ReportFatal(index, std::string("cannot start: ") + std::strerror(code));
            return -1;
        }
        if (pid == 0)
            Child(index, fd, parent);
        runs_[index].Pid = pid;
        runs_[index].Fd = fd;
        ++active_;
        return 1;
    }

    [[noreturn]] void Child(uint32_t index, int fd, pid_t parent)
    {
        // The parent alone answers Ctrl-C, by ending its children; a child outlives no parent.
        ::signal(SIGINT, SIG_IGN);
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
        out_.flush();
        err_.flush();
        return status;
    }

    void StopAll()
    {
        for (TRun& run : runs_) {
            if (run.Pid > 0 && !run.Done) {
                ::kill(run.Pid, SIGKILL);
                while (::waitpid(run.Pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                run.Done = true;
            }
            if (run.Fd >= 0) {
                ::close(run.Fd);
                run.Fd = -1;
            }
        }
        active_ = 0;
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
            ::close(runs_[emitted_].Fd);
            runs_[emitted_].Fd = -1;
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
            std::string error = WriteFile(file, pending, true);
            pending.clear();
            if (!error.empty()) {
                out_.flush();
                err_ << messagePrefix << "line " << pendingLine << ": record " << file << ": " << error
                     << " (recording stopped)\n";
                failed_ = true;
                file.clear();
            }
        };

        std::string data;
        std::string error;
        if (::lseek(runs_[index].Fd, 0, SEEK_SET) != 0 ||
            !(error = ReadAll(runs_[index].Fd, SIZE_MAX, data)).empty()) {
            err_ << messagePrefix
                 << "cannot read its results: " << (error.empty() ? std::strerror(errno) : error) << '\n';
            failed_ = true;
            return;
        }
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
                TCombinedFile& combined = combined_[file];
                if (!combined.Begun) {
                    const std::string header = std::string("run,seed,") + RecordHeader;
                    const std::string failure = WriteFile(file, header, false);
                    if (!failure.empty()) {
                        out_.flush();
                        err_ << messagePrefix << "line " << line << ": record " << file << ": " << failure
                             << '\n';
                        failed_ = true;
                        file.clear();
                        break;
                    }
                    combined.Begun = true;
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

        const int status = runs_[index].Status;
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
    std::map<std::string, TCombinedFile> combined_;
    unsigned jobs_ = 1;
    unsigned budget_ = 1;
    uint32_t window_ = 1;
    unsigned active_ = 0;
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
    TEnsemble ensemble(commands, options, out, err);
    return ensemble.Run();
}

} // namespace batch
