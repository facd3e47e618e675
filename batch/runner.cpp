/*
 * Runs a parsed script, command by command, against one colony and passes what it yields to an
 * output object, to files or to the charts. The public Run loops over the commands and the private
 * Run picks the action; a failure goes through Fail, which either throws or reports it and lets
 * the loop go on. Ticks is the main path: it takes the pending first point of the series, steps
 * the colony, then gives the step's counts to RecordRow, which feeds series, output and record
 * file. The picture is drawn late, only when Image is asked for it. Draws are counted by comparing
 * generator states, so the count must be brought up to date before the state is replaced.
 */
#include "runner.h"

#include "pngfile.h"
#include "random.h"
#include "rates.h"
#include "toolfiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>

namespace batch {

namespace {

// A rates file is 256 short rows; anything far larger is not one.
constexpr size_t RatesLimit = size_t{1} << 20;

} // namespace

// The column order must match FormatRow, which writes the fields without names.
const char* const RecordHeader = "year,men,women,total,births,deaths\n";

std::string FormatYear(double year)
{
    // Fixed notation of a double needs at most 1 + 309 digits before the point and 1074 after it.
    char buffer[1100];
    // Without a precision to_chars gives the shortest digits that read back the same. It writes no
    // terminating NUL, so result.ptr alone marks the end.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, year, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

std::string FormatRow(const TTickRow& row)
{
    return FormatYear(row.Year) + ',' + std::to_string(row.Men) + ',' + std::to_string(row.Women) + ',' +
           std::to_string(row.Total) + ',' + std::to_string(row.Births) + ',' + std::to_string(row.Deaths) +
           '\n';
}

std::string PaceText(uint64_t done, uint64_t total, std::chrono::nanoseconds elapsed, const char* unit)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // With nothing done or no time passed there is no rate to divide by, so the text is "?
    // ticks/s" with no time left.
    if (done == 0 || seconds <= 0)
        return std::string("? ") + unit + "/s";
    const double rate = static_cast<double>(done) / seconds;
    char text[96];
    std::snprintf(text, sizeof text, rate >= 10 ? "%.0f %s/s" : "%.1f %s/s", rate, unit);
    std::string pace = text;
    // The subtraction is unsigned, so done must not exceed total.
    const double left = static_cast<double>(total - done) / rate;
    // This test also keeps the cast below in range: a double too large for uint64_t has no defined
    // conversion.
    if (left >= 100.0 * 86400)
        return pace + ", over 100 days left";
    // Part of a second counts as a whole one. With 24 of 84 ticks done in 2 s the rate is 12, 60 /
    // 12 = 5 s remain, and the text is "12 ticks/s, 0:05 left".
    const auto whole = static_cast<uint64_t>(std::ceil(left));
    // 90061 s, for example, is 1 day, then 25 % 24 = 1 hour, 1501 % 60 = 1 minute and 1 second: "1
    // days 1:01:01".
    if (whole >= 86400)
        std::snprintf(text, sizeof text, ", %llu days %llu:%02llu:%02llu left",
                      static_cast<unsigned long long>(whole / 86400),
                      static_cast<unsigned long long>(whole / 3600 % 24),
                      static_cast<unsigned long long>(whole / 60 % 60),
                      static_cast<unsigned long long>(whole % 60));
    else if (whole >= 3600)
        std::snprintf(
            text, sizeof text, ", %llu:%02llu:%02llu left", static_cast<unsigned long long>(whole / 3600),
            static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
    else
        std::snprintf(text, sizeof text, ", %llu:%02llu left", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    return pace + text;
}

// Each printed line is flushed at once, so that a reader of a pipe sees it while a long run goes on.
void TStreamOutput::Print(const std::string& line)
{
    out_ << line << '\n';
    out_.flush();
}

void TStreamOutput::Report(const std::string& message)
{
    // Results printed before the message leave first, so the two streams keep their order on a
    // shared terminal.
    out_.flush();
    err_ << "kolonia-batch: " << message << '\n';
    err_.flush();
}

void TStreamOutput::Row(const TCommand&, const TTickRow& row, bool)
{
    Rows.push_back(row);
}

// Kolonia is declared before settings_ and so is built first; that is why its start state comes
// from the parameter and not from the member. The output is held by reference and must outlive the
// runner.
TRunner::TRunner(TRunOutput& output, TRunSettings settings, TProgressOptions progress,
                 std::ostream* progressStream)
    : Kolonia(RunRandom(settings.Generator, settings.Seed, settings.Run)), output_(output),
      settings_(settings), progress_(progress), progressStream_(progressStream),
      keepSeries_(settings.KeepSeries), charts_(settings.Charts)
{
    Kolonia.SetMemoryBudget(settings.Memory != nullptr ? *settings.Memory : ProcessMemory());
    // Ticks writes to the stream unchecked whenever progress is enabled, so a null stream has to
    // switch it off here.
    if (progressStream_ == nullptr)
        progress_.Enabled = false;
}

// ownOutput_ must stay declared before output_, since the reference is bound through that pointer
// while the members are built.
TRunner::TRunner(std::ostream& out, std::ostream& err, TProgressOptions progress)
    : ownOutput_(std::make_unique<TStreamOutput>(out, err)), output_(*ownOutput_), progress_(progress),
      progressStream_(&err)
{
    Kolonia.SetMemoryBudget(ProcessMemory());
}

TRunner::~TRunner() = default;

TMemoryBudget& ProcessMemory()
{
    // Built on the first call; the language lets only one thread do it, so runs on several threads
    // may call this at once.
    static TMemoryBudget memory;
    return memory;
}

const TCanvas& TRunner::Image() const
{
    // Draws at most once per tick, however often the picture is asked for. Although const, this
    // writes image_, so two threads must not call it on one runner together.
    if (undrawn_) {
        actions::DrawHistogram(image_, pictured_);
        undrawn_ = false;
    }
    return image_;
}

// failed_ and End carry over from one call to the next: once a call has failed, later ones return
// false too, and after an early end no further command runs.
bool TRunner::Run(const std::vector<TCommand>& commands)
{
    drawsFrom_ = Kolonia.Random();
    // The whole list is searched ahead because a chart needs the ticks that came before it, which
    // cannot be recovered later.
    keepSeries_ = keepSeries_ || std::any_of(commands.begin(), commands.end(),
                                             [](const TCommand& c) { return c.Op == TOp::Chart; });
    if (keepSeries_ && series_.Empty())
        StartSeries();
    for (const TCommand& command : commands) {
        if (End != TRunEnd::Completed || Interrupted())
            break;
        try {
            Run(command);
        } catch (const std::bad_alloc&) {
            if (settings_.Raise)
                throw;
            // Whatever the command had built is given back by now; what is left is enough to say so.
            ClearProgress();
            Fail(command, "Out of memory");
            End = TRunEnd::OutOfMemory;
        }
        CountDraws();
    }
    // Must come before failed_ is read, since putting the record in place can itself fail. An
    // early end passes here too, so the rows so far are kept.
    StopRecord(0);
    return !failed_;
}

bool TRunner::Interrupted()
{
    if (settings_.Interrupt == nullptr || *settings_.Interrupt == 0)
        return false;
    ClearProgress();
    if (End == TRunEnd::Completed)
        End = TRunEnd::Interrupted;
    return true;
}

// Draws are counted only against a limit: the states before and after tell how many were made.
void TRunner::CountDraws()
{
    if (settings_.DrawLimit == 0)
        return;
    // Moving the start state along keeps draws from being counted twice. With a limit of 1000,
    // counts of 600 and 500 make 1100 and bring the warning, once.
    draws_ += Kolonia.Random().DrawsSince(drawsFrom_);
    drawsFrom_ = Kolonia.Random();
    if (draws_ > settings_.DrawLimit && !drawsWarned_) {
        drawsWarned_ = true;
        Report("more than " + std::to_string(settings_.DrawLimit) +
               " draws; this run's numbers overlap the next run's");
    }
}

void TRunner::Report(const std::string& message)
{
    ClearProgress(); // a message must not land inside the progress line
    output_.Report(message);
}

// With Raise this does not return. Without it control comes back to the caller, which must itself
// skip the rest of the failed command.
void TRunner::Fail(const TCommand& command, const std::string& reason)
{
    if (settings_.Raise)
        throw TCommandError(reason);
    Report("line " + std::to_string(command.Line) + ": " + Describe(command) + ": " + reason);
    failed_ = true;
}

std::string TRunner::PathOf(const TCommand& command) const
{
    return ExpandFile(command.File, settings_.Run, settings_.Seed);
}

void TRunner::WriteOutputFile(const TCommand& command, const void* data, size_t size)
{
    if (const TResult written = WriteWholeFile(PathOf(command), {static_cast<const char*>(data), size});
        !written)
        Fail(command, written.Reason());
}

void TRunner::Run(const TCommand& command)
{
    switch (command.Op) {
    case TOp::Tick:
        Ticks(command);
        break;
    case TOp::Birth:
        Births(command);
        break;
    case TOp::RandomAge:
        actions::RandomAge(Kolonia);
        break;
    case TOp::Men:
        output_.Print(std::to_string(actions::Men(Kolonia)));
        break;
    case TOp::Women:
        output_.Print(std::to_string(actions::Women(Kolonia)));
        break;
    case TOp::Total:
        output_.Print(std::to_string(actions::Total(Kolonia)));
        break;
    case TOp::War:
        actions::War(Kolonia);
        break;
    case TOp::Children:
        actions::Children(Kolonia);
        break;
    case TOp::Save:
    case TOp::Load:
        // The window's event loop shows any error of these two in its error box; this is that box.
        try {
            if (command.Op == TOp::Save)
                actions::Write(Kolonia, PathOf(command));
            else {
                // A load that throws skips StartSeries, so the course so far is kept.
                actions::Read(Kolonia, PathOf(command));
                if (keepSeries_)
                    StartSeries(); // the course so far led to another colony
            }
        } catch (const std::bad_alloc&) {
            // std::bad_alloc is a std::exception too; without this handler it would be reported as
            // a file error and the run would go on.
            throw;
        } catch (const std::exception& error) {
            if (settings_.Raise)
                throw;
            Fail(command, actions::ErrorText(error));
        }
        break;
    case TOp::Histogram: {
        const TCensus& census = Kolonia.Census();
        std::string line;
        for (size_t i = 0; i < census.Columns.size(); ++i) {
            if (i > 0)
                line += ' ';
            line += std::to_string(census.Columns[i]);
        }
        output_.Print(line);
        break;
    }
    case TOp::Picture: {
        const std::string bytes = PngOf(Image());
        if (bytes.empty())
            Fail(command, "the image writer failed");
        else
            WriteOutputFile(command, bytes.data(), bytes.size());
        break;
    }
    case TOp::Year:
        output_.Print(FormatYear(Kolonia.LastYear));
        break;
    case TOp::Record:
        StartRecord(command);
        break;
    case TOp::RecordOff:
        StopRecord(command.Line);
        break;
    case TOp::Seed:
        CountDraws(); // a new state is no draw
        Kolonia.Random() = TRandom(static_cast<uint32_t>(command.Count));
        // Without this the next count would measure the distance between two unrelated states.
        drawsFrom_ = Kolonia.Random();
        break;
    case TOp::Rates:
        Rates(command);
        break;
    case TOp::Pyramid:
    case TOp::Chart:
        WriteChart(command);
        break;
    }
}

void TRunner::WriteChart(const TCommand& command)
{
    // Dereferenced unchecked: ParseArgument has already refused a name without a chart ending.
    const charts::TChartFormat format = *charts::ChartFormatOf(command.File);
    TChartDrawer& drawer = settings_.Drawer != nullptr ? *settings_.Drawer : charts_;
    std::string bytes;
    TResult drawn;
    if (command.Op == TOp::Pyramid) {
        drawn = drawer.Pyramid(format, charts::PyramidOf(Kolonia), Describe(command), bytes);
    } else {
        // A chart before the first tick still gets the colony as it stands for a point.
        BeginSeries();
        drawn = drawer.Population(format, series_.Points(), Describe(command), bytes);
    }
    if (!drawn)
        Fail(command, drawn.Reason());
    else
        WriteOutputFile(command, bytes.data(), bytes.size());
}

// The first point waits, since births or a war before the first tick still change the colony. For
// "birth", "tick 3", "chart" the series is given four points: the colony after the birth and one
// per tick.
void TRunner::StartSeries()
{
    series_.Clear();
    seriesPending_ = true;
}

void TRunner::BeginSeries()
{
    if (!seriesPending_)
        return;
    series_.Add(charts::PointOf(Kolonia));
    seriesPending_ = false;
}

void TRunner::Births(const TCommand& command)
{
    for (uint64_t i = 0; i < command.Count; ++i) {
        if (Interrupted())
            return;
        actions::Birth(Kolonia);
        CountDraws();
    }
}

void TRunner::Rates(const TCommand& command)
{
    std::string text;
    if (const TResult read = ReadFile(PathOf(command), RatesLimit, text); !read) {
        Fail(command, read.Reason());
        return;
    }
    if (const TResult parsed = ParseRates(text, Kolonia.DeathRate, Kolonia.BirthRate); !parsed)
        Fail(command, parsed.Reason());
}

void TRunner::StopRecord(int64_t endLine)
{
    if (recording_ == TRecording::Collected)
        output_.CollectStop();
    recording_ = TRecording::Off;
    if (recordFile_ == nullptr)
        return;
    // The runner's own state is cleared before Commit, because Fail may throw and must not leave a
    // half-ended record behind.
    const std::unique_ptr<TOutputFile> file = std::move(recordFile_);
    if (!file->Commit()) {
        // Told on the record's line; the line that ended it, when one did, says when.
        Fail(record_, file->Error() +
                          (endLine > 0 ? " (when recording stopped on line " + std::to_string(endLine) + ")"
                                       : std::string()));
    }
}

void TRunner::StartRecord(const TCommand& command)
{
    StopRecord(command.Line);
    // Set only after StopRecord, whose message still names the previous record.
    record_ = command;
    if ((settings_.Runs > 1 || settings_.Combined) && !TellsRunsApart(command.File, settings_.Generator)) {
        // The ensemble writes this file, with every run's rows in run order; a {seed} in its name is
        // the same for every run.
        recording_ = TRecording::Collected;
        TCommand collected = command;
        collected.File = PathOf(command);
        output_.CollectStart(collected);
        return;
    }
    auto file = std::make_unique<TOutputFile>(PathOf(command));
    if (!file->Write(RecordHeader)) {
        Fail(command, file->Error());
        return;
    }
    // Set together with recording_, and only once the header is written, so RecordRow may use the
    // file unchecked while recording_ is File.
    recordFile_ = std::move(file);
    recording_ = TRecording::File;
}

// One row per tick, buffered. A row that cannot be written ends the recording, so that a long
// tick command reports the failure once, on its line; the file is then not put in place, so the
// old one stays.
void TRunner::RecordRow(const TCommand& command, const TStepCounts& counts)
{
    const bool collected = recording_ == TRecording::Collected;
    const bool rows = recording_ != TRecording::Off || settings_.AllRows;
    if (!rows && !keepSeries_)
        return;
    const TTickRow row = charts::PointOf(Kolonia, &counts);
    if (keepSeries_)
        series_.Add(row);
    if (!rows)
        return;
    if (collected || settings_.AllRows)
        output_.Row(command, row, collected);
    if (recording_ != TRecording::File)
        return;
    if (!recordFile_->Write(FormatRow(row))) {
        const std::string error = recordFile_->Error();
        recordFile_.reset();
        recording_ = TRecording::Off;
        TCommand failed = record_;
        failed.Line = command.Line;
        Fail(failed, error + " (recording stopped)");
    }
}

void TRunner::Ticks(const TCommand& command)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = progress_.Enabled ? progress_.Now() : Clock::time_point();
    Clock::time_point nextUpdate = start + progress_.Delay;

    for (uint64_t i = 0; i < command.Count; ++i) {
        if (Interrupted())
            return;
        // Has to precede the step, or the first point would show the colony after it.
        if (keepSeries_)
            BeginSeries();
        const TStepCounts counts = actions::TickUndrawn(Kolonia, pictured_);
        undrawn_ = true;
        RecordRow(command, counts);
        CountDraws();
        // No update after the last tick, as the line would be cleared at once.
        if (progress_.Enabled && i + 1 < command.Count) {
            const Clock::time_point now = progress_.Now();
            if (now >= nextUpdate) {
                *progressStream_ << "\rkolonia-batch: year " << FormatYear(Kolonia.LastYear)
                                 << ", population " << Kolonia.PeopleList.Count << " (tick " << i + 1 << "/"
                                 << command.Count << ", "
                                 << PaceText(i + 1, command.Count, now - start, "ticks") << ")\033[K";
                progressStream_->flush();
                progressShown_ = true;
                // Counted from this update and not from the planned time, so slow ticks build up
                // no backlog of updates.
                nextUpdate = now + progress_.Interval;
            }
        }
    }
    ClearProgress();
}

void TRunner::ClearProgress()
{
    if (!progressShown_)
        return;
    *progressStream_ << "\r\033[K";
    progressStream_->flush();
    progressShown_ = false;
}

} // namespace batch
