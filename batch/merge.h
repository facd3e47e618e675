// Replicates' output in run order. Each run keeps what it prints, reports and collects in a log of
// its own while it runs; the merger passes finished logs on one by one in run order, to standard
// output, standard error and the combined record files, so that the bytes are those of the runs
// made one after another, however many ran at once and in whatever order they ended.
#pragma once

#include "outputfile.h"
#include "result.h"
#include "runner.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace batch {

// One run's rows, every tick's, in tick order: what the ensemble's charts are drawn from.
struct TRunRows {
    uint32_t Run = 1;
    uint32_t Seed = 0;
    std::vector<TTickRow> Rows;
};

// Where combined records go: their files, or another place that takes the same text.
class TCombinedRecords {
public:
    virtual ~TCombinedRecords() = default;
    // Starts the record `file` with its header, or adds rows (whole lines) to it.
    virtual TResult Begin(const std::string& file, const std::string& header);
    virtual TResult Add(const std::string& file, const std::string& rows);
    // Puts the records in place once every run is passed on, or when the runs are interrupted:
    // the files (as first begun) and the reasons of those that cannot be.
    virtual std::vector<std::pair<std::string, std::string>> Finish();

private:
    TSharedOutputs files_; // whole or not at all, by real target
};

// One run's results as they came, held until the runs before it are passed on.
class TRunLog : public TRunOutput {
public:
    // keepRows: every tick's row is kept for TRunMerger's callback.
    TRunLog(uint32_t run, uint32_t seed, bool keepRows);

    void Print(const std::string& line) override;
    void Report(const std::string& message) override;
    void CollectStart(const TCommand& record) override;
    void CollectStop() override;
    void Row(const TCommand& tick, const TTickRow& row, bool collected) override;

    // How the run ended, beyond what its messages say.
    bool Failed = false;        // a command failed, or the run could not go on
    bool OutOfMemory = false;   // the run ran short of memory where it could not say so on a line
    bool ShortOfMemory = false; // the run ended for want of memory, said on a line or not
    std::string Fault;          // what ended the run early otherwise, empty when nothing did

    uint32_t Run() const { return rows_.Run; }

private:
    friend class TRunMerger;

    enum class TKind : uint8_t { Print, Report, CollectStart, Rows, CollectStop };
    struct TEvent {
        TKind Kind;
        bool FlushAfter = false; // Rows: the combined file is written after these
        int64_t Line = 0;        // CollectStart: the record's line; Rows: the first row's tick line
        std::string Text;        // the line, the message, the file, or the rows as the file holds them
    };

    std::vector<TEvent> events_;
    std::string rowPrefix_; // "run,seed,"
    size_t pending_ = 0;    // collected bytes since the combined file was last written
    bool keepRows_;
    TRunRows rows_;
};

// Passes finished runs on, in run order.
class TRunMerger {
public:
    // onRunRows, when set, gets each run's every row after its output; records, when set, takes the
    // combined records in place of their files.
    TRunMerger(std::ostream& out, std::ostream& err, std::function<void(const TRunRows&)> onRunRows,
               TCombinedRecords* records = nullptr);

    void Pass(TRunLog& log);
    // Puts the combined record files in place, with the rows of the runs passed on so far: once
    // every run is passed on, or when the runs are interrupted. A file that cannot be is told.
    void Finish();
    // Whether any run passed on so far failed.
    bool Failed() const { return failed_; }

private:
    void Message(const std::string& text);

    std::ostream& out_;
    std::ostream& err_;
    std::function<void(const TRunRows&)> onRunRows_;
    TCombinedRecords files_;
    TCombinedRecords& records_;
    std::string messagePrefix_;
    std::set<std::string> begun_; // the combined files with their header given
    bool failed_ = false;
};

} // namespace batch
