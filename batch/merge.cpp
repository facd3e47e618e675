/*
 * Stores a run's output as a list of events and later replays that list to the streams and record
 * files. TRunLog's methods append the events, gathering neighbouring rows into one and marking
 * where a write is due. TRunMerger::Pass empties each event's text as it goes, so a log can be
 * passed only once. The merger carries begun_ and failed_ from run to run, and Finish comes after
 * the last Pass because it commits the records.
 */
#include "merge.h"

#include "outputfile.h"

namespace batch {

namespace {

// A run's collected rows are written in pieces of about this many bytes.
constexpr size_t RowsPiece = size_t{1} << 20;

} // namespace

// Run 3 with seed 42 gets the prefix "3,42,", which fills the two columns that Pass puts before
// RecordHeader.
TRunLog::TRunLog(uint32_t run, uint32_t seed, bool keepRows)
    : rowPrefix_(std::to_string(run) + ',' + std::to_string(seed) + ','),
      keepRows_(keepRows), rows_{run, seed, {}}
{
}

void TRunLog::Print(const std::string& line)
{
    events_.push_back({TKind::Print, false, 0, line});
}

void TRunLog::Report(const std::string& message)
{
    events_.push_back({TKind::Report, false, 0, message});
}

void TRunLog::CollectStart(const TCommand& record)
{
    events_.push_back({TKind::CollectStart, false, record.Line, record.File});
    pending_ = 0;
}

void TRunLog::CollectStop()
{
    events_.push_back({TKind::CollectStop, false, 0, {}});
    pending_ = 0;
}

void TRunLog::Row(const TCommand& tick, const TTickRow& row, bool collected)
{
    // Kept rows include ticks outside any collection, so this comes before the return below.
    if (keepRows_)
        rows_.Rows.push_back(row);
    if (!collected)
        return;
    // A printed line or message between rows starts a new event, which keeps their order on
    // replay; an event marked FlushAfter takes no more rows.
    if (events_.empty() || events_.back().Kind != TKind::Rows || events_.back().FlushAfter)
        events_.push_back({TKind::Rows, false, tick.Line, {}});
    TEvent& rows = events_.back();
    const size_t before = rows.Text.size();
    rows.Text += rowPrefix_;
    rows.Text += FormatRow(row);
    pending_ += rows.Text.size() - before;
    // The count runs on across events: 600 KiB of rows, a printed line and 424 KiB more reach 1024
    // KiB, so the second event is marked and Pass writes both in one Add.
    if (pending_ >= RowsPiece) {
        rows.FlushAfter = true;
        pending_ = 0;
    }
}

TResult TCombinedRecords::Begin(const std::string& file, const std::string& header)
{
    return files_.Begin(file, header);
}

TResult TCombinedRecords::Add(const std::string& file, const std::string& rows)
{
    return files_.Add(file, rows);
}

std::vector<std::pair<std::string, std::string>> TCombinedRecords::Finish()
{
    return files_.CommitAll();
}

// files_ is declared before records_, so it exists when the reference is bound to it. A records
// object given by the caller is not owned and must outlive the merger.
TRunMerger::TRunMerger(std::ostream& out, std::ostream& err, std::function<void(const TRunRows&)> onRunRows,
                       TCombinedRecords* records)
    : out_(out), err_(err), onRunRows_(std::move(onRunRows)), records_(records != nullptr ? *records : files_)
{
}

void TRunMerger::Message(const std::string& text)
{
    out_.flush(); // what the run printed before it comes first
    err_ << messagePrefix_ << text << '\n';
}

void TRunMerger::Pass(TRunLog& log)
{
    const std::string number = std::to_string(log.Run());
    const std::string prefix = number + ' ';
    messagePrefix_ = "kolonia-batch: run " + number + ": ";

    std::string file;    // the combined file the rows go to, empty while none
    std::string pending; // its rows not yet written
    int64_t pendingLine = 0;
    const auto flushRows = [&] {
        if (file.empty() || pending.empty())
            return;
        const TResult written = records_.Add(file, pending);
        pending.clear();
        if (!written) {
            Message("line " + std::to_string(pendingLine) + ": record " + file + ": " + written.Reason() +
                    " (recording stopped)");
            failed_ = true;
            // With no file named, the run's further rows are skipped until its next CollectStart.
            file.clear();
        }
    };

    for (TRunLog::TEvent& event : log.events_) {
        switch (event.Kind) {
        case TRunLog::TKind::Print:
            out_ << prefix << event.Text << '\n';
            break;
        case TRunLog::TKind::Report:
            Message(event.Text);
            break;
        case TRunLog::TKind::CollectStart:
            flushRows();
            file = event.Text;
            // The header is asked for once across all runs, but a file whose Begin failed is not
            // remembered, so the next CollectStart tries it again.
            if (!begun_.contains(file)) {
                const TResult begun = records_.Begin(file, std::string("run,seed,") + RecordHeader);
                if (!begun) {
                    Message("line " + std::to_string(event.Line) + ": record " + file + ": " +
                            begun.Reason());
                    failed_ = true;
                    file.clear();
                    break;
                }
                begun_.insert(file);
            }
            break;
        case TRunLog::TKind::Rows:
            if (file.empty())
                break;
            if (pending.empty())
                pendingLine = event.Line;
            pending += event.Text;
            if (event.FlushAfter)
                flushRows();
            break;
        case TRunLog::TKind::CollectStop:
            flushRows();
            file.clear();
            break;
        }
        // What is passed on is given back at once: a long run's rows need not be held twice.
        std::string().swap(event.Text);
    }
    // A run that ended without CollectStop may still have rows here; they go out before the
    // messages on how it ended.
    flushRows();
    if (log.OutOfMemory)
        Message("Out of memory");
    if (!log.Fault.empty())
        Message(log.Fault);
    if (log.Failed)
        failed_ = true;
    out_.flush();
    err_.flush();
    if (onRunRows_)
        onRunRows_(log.rows_);
}

void TRunMerger::Finish()
{
    messagePrefix_ = "kolonia-batch: ";
    for (const auto& [file, reason] : records_.Finish()) {
        Message("record " + file + ": " + reason);
        failed_ = true;
    }
    out_.flush();
    err_.flush();
}

} // namespace batch
