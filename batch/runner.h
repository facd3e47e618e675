// Runs a checked script against one colony and its picture, as the window's clock and buttons
// would: the same actions, in the order the script gives them.
#pragma once

#include "actions.h"
#include "canvas.h"
#include "chartdata.h"
#include "chartloader.h"
#include "kolonia.h"
#include "outputfile.h"
#include "script.h"
#include "streams.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace batch {

// LastYear in plain decimal notation, never with an exponent, with the fewest digits that read
// back to the same double: "0", "12", "0.5", "100000".
std::string FormatYear(double year);

// What one tick did, as a record's row gives it: the year after the tick's step, the three counts
// the label would show after it, and that step's newborns and deaths. The charts draw the same.
using TTickRow = charts::TPopulationPoint;
// "year,men,women,total,births,deaths" and its line end.
extern const char* const RecordHeader;
// The row as a record file holds it, line end included.
std::string FormatRow(const TTickRow& row);

// Where one run's results go.
class TRunOutput {
public:
    virtual ~TRunOutput() = default;
    // A line for standard output, without its line end.
    virtual void Print(const std::string& line) = 0;
    // A line for standard error, without the tool's name before it and the line end after it.
    virtual void Report(const std::string& message) = 0;
    // A record whose rows go to the ensemble's combined file begins, or the current one ends.
    virtual void CollectStart(const TCommand& record) { (void)record; }
    virtual void CollectStop() {}
    // A tick's row: every tick's when the run's settings ask for all rows, else only while
    // collecting. collected says whether it belongs to the combined file.
    virtual void Row(const TCommand& tick, const TTickRow& row, bool collected)
    {
        (void)tick, (void)row, (void)collected;
    }
};

// Standard output and standard error as streams: a run on its own.
class TStreamOutput : public TRunOutput {
public:
    TStreamOutput(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    void Print(const std::string& line) override;
    void Report(const std::string& message) override;
    void Row(const TCommand& tick, const TTickRow& row, bool collected) override;

    std::vector<TTickRow> Rows; // every row handed over

private:
    std::ostream& out_;
    std::ostream& err_;
};

// Which run this is among how many, and what may stop it.
struct TRunSettings {
    TGenerator Generator = TGenerator::Colony;
    uint32_t Run = 1;  // what {run} stands for
    uint32_t Seed = 0; // what {seed} stands for: the colony generator's state when the run started, or
                       // the seed of the experiment's pcg32 streams
    uint32_t Runs = 1; // with more than one, a record whose name does not tell the runs apart is collected
    uint64_t DrawLimit = 0; // more draws than this get one warning; 0: no limit
    bool AllRows = false;   // every tick's row goes to the output, recorded or not
    const volatile std::sig_atomic_t* Interrupt = nullptr; // when it turns non-zero, the run stops
    TMemoryBudget* Memory = nullptr; // what the run's colony grows into; none: ProcessMemory()
    // How pyramid and chart draw.
    charts::TChartStyle Charts;
    // The ensemble's form even for one run: a record without a placeholder is collected.
    bool Combined = false;
    // A failing command throws instead of being reported while the run goes on: a save's or load's
    // own exception, TCommandError for the others, std::bad_alloc for memory. For callers that hand
    // over one command at a time and answer each failure themselves.
    bool Raise = false;
    // Keeps the course for `chart` even when the commands given hold none, since later ones may.
    bool KeepSeries = false;
    // Draws the charts in place of the runner's own drawer, for runners that share one.
    TChartDrawer* Drawer = nullptr;
};

// A command that failed, thrown with TRunSettings::Raise: its reason as the message would give it
// after the command ("No such file or directory").
class TCommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one memory budget of this process, which every run's colony shares unless its settings
// name another: runs side by side share what the machine has room for.
TMemoryBudget& ProcessMemory();

// The progress line of long tick commands.
struct TProgressOptions {
    bool Enabled = false;                                    // only when standard error is a terminal
    std::chrono::nanoseconds Delay{std::chrono::seconds(1)}; // a tick command shows nothing before this
    std::chrono::nanoseconds Interval{std::chrono::milliseconds(200)}; // between two updates
    std::chrono::steady_clock::time_point (*Now)() = &std::chrono::steady_clock::now;
};

// "12 ticks/s, 0:05 left": the pace so far and the time the rest takes at that pace.
std::string PaceText(uint64_t done, uint64_t total, std::chrono::nanoseconds elapsed, const char* unit);

// How a run ended.
enum class TRunEnd { Completed, Interrupted, OutOfMemory };

class TRunner {
public:
    // Results go to output, the progress line to progressStream (when enabled).
    TRunner(TRunOutput& output, TRunSettings settings = {}, TProgressOptions progress = {},
            std::ostream* progressStream = nullptr);
    // Printed counts go to out, failures and the progress line to err.
    TRunner(std::ostream& out, std::ostream& err, TProgressOptions progress = {});
    ~TRunner();
    TRunner(const TRunner&) = delete;
    TRunner& operator=(const TRunner&) = delete;

    // Runs every command; a failing one is reported and the run goes on. An interruption or a
    // lack of memory ends the run (End says which). A record still open at the end is put in
    // place with its rows so far. Returns true when no command failed.
    bool Run(const std::vector<TCommand>& commands);

    T_KOLONIA Kolonia;
    // The picture as the last tick would have drawn it; drawn only when asked for.
    const TCanvas& Image() const;
    TRunEnd End = TRunEnd::Completed;
    // What `chart` draws: kept from the start or the last load once the commands hold a chart.
    const charts::TPopulationSeries& Series() const { return series_; }

private:
    enum class TRecording { Off, File, Collected };

    void Run(const TCommand& command);
    void Ticks(const TCommand& command);
    void Births(const TCommand& command);
    void StartRecord(const TCommand& command);
    // Ends the record in force: its file is put in place. endLine: the line of the command that
    // ends it, 0 at the end of the commands.
    void StopRecord(int64_t endLine);
    void RecordRow(const TCommand& command, const TStepCounts& counts);
    void Rates(const TCommand& command);
    // pyramid and chart: the chart drawn and written to the command's file.
    void WriteChart(const TCommand& command);
    void StartSeries();
    void BeginSeries();
    // The file a command names, its placeholders filled in.
    std::string PathOf(const TCommand& command) const;
    // Writes a command's file whole; a failure is reported as "COMMAND FILE: reason".
    void WriteOutputFile(const TCommand& command, const void* data, size_t size);
    void Fail(const TCommand& command, const std::string& reason);
    void Report(const std::string& message);
    bool Interrupted();
    void CountDraws();
    void ClearProgress();

    mutable TCanvas image_{actions::ImageWidth, actions::ImageHeight};
    TCensus pictured_;             // what the last tick's picture shows
    mutable bool undrawn_ = false; // image_ does not show it yet
    std::unique_ptr<TStreamOutput> ownOutput_;
    TRunOutput& output_;
    TRunSettings settings_;
    TProgressOptions progress_;
    std::ostream* progressStream_;
    bool failed_ = false;
    bool progressShown_ = false;
    TRecording recording_ = TRecording::Off;
    TCommand record_;                         // the record command in force
    std::unique_ptr<TOutputFile> recordFile_; // its file, while recording to one
    // The population per tick since the start or the last load, kept only when a chart needs it.
    // Its first point is the colony as the first tick after either finds it.
    bool keepSeries_ = false;
    bool seriesPending_ = false;
    charts::TPopulationSeries series_;
    TChartDrawer charts_; // loads the chart module and Qt on the first chart
    uint64_t draws_ = 0;
    TRandom drawsFrom_;
    bool drawsWarned_ = false;
};

} // namespace batch
