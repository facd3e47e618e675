#include "runner.h"

#include "chartfiles.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace batch {

namespace {

// Writes all of data to path, creating it or, with append, adding to its end; closes it before it
// returns, so that what was written survives whatever happens to this process afterwards.
// Returns an error message, empty on success.
std::string WriteFile(const std::string& path, const void* data, size_t size, bool append)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            ::close(fd);
            return path + ": " + std::strerror(error);
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return path + ": " + std::strerror(errno);
    return {};
}

std::string WriteFile(const std::string& path, const std::string& text, bool append)
{
    return WriteFile(path, text.data(), text.size(), append);
}

} // namespace

std::string FormatYear(double year)
{
    // Fixed notation of a double needs at most 1 + 309 digits before the point and 1074 after it.
    char buffer[1100];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, year, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

TRunner::TRunner(std::ostream& out, std::ostream& err, TProgressOptions progress)
    : out_(out), err_(err), progress_(progress)
{
}

bool TRunner::Run(const std::vector<TCommand>& commands)
{
    for (const TCommand& command : commands)
        Run(command);
    return !failed_;
}

void TRunner::Fail(const TCommand& command, const std::string& text)
{
    out_.flush();
    ClearProgress(); // a message must not land inside the progress line
    err_ << "kolonia-batch: line " << command.Line << ": " << text << '\n';
    err_.flush();
    failed_ = true;
}

// Each printed line is flushed at once, so that a reader of a pipe sees it while a long run goes on.
void TRunner::PrintLine(const std::string& text)
{
    out_ << text << '\n';
    out_.flush();
}

void TRunner::Run(const TCommand& command)
{
    switch (command.Op) {
    case TOp::Tick:
        Ticks(command);
        break;
    case TOp::Birth:
        actions::Birth(Kolonia);
        break;
    case TOp::RandomAge:
        actions::RandomAge(Kolonia);
        break;
    case TOp::Men:
        PrintLine(std::to_string(actions::Men(Kolonia)));
        break;
    case TOp::Women:
        PrintLine(std::to_string(actions::Women(Kolonia)));
        break;
    case TOp::Total:
        PrintLine(std::to_string(actions::Total(Kolonia)));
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
                actions::Write(Kolonia, command.File);
            else
                actions::Read(Kolonia, command.File);
        } catch (const std::exception& error) {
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
        PrintLine(line);
        break;
    }
    case TOp::Picture: {
        const std::string bytes = charts::PngOf(Image);
        const std::string error = bytes.empty() ? command.File + ": the image writer failed"
                                                : WriteFile(command.File, bytes, false);
        if (!error.empty())
            Fail(command, error);
        break;
    }
    case TOp::Year:
        PrintLine(FormatYear(Kolonia.LastYear));
        break;
    case TOp::Record:
        StartRecord(command);
        break;
    case TOp::RecordOff:
        recordFile_.clear();
        break;
    }
}

void TRunner::StartRecord(const TCommand& command)
{
    recordFile_.clear();
    const std::string error = WriteFile(command.File, "year,men,women,total,births,deaths\n", false);
    if (!error.empty()) {
        Fail(command, error);
        return;
    }
    recordFile_ = command.File;
}

// One row per tick; the file is opened, appended to and closed each time. A row that cannot be
// written ends the recording, so that a long tick command reports the failure once.
void TRunner::RecordRow(const TCommand& command, const TStepCounts& counts)
{
    const actions::TLabelCounts shown = actions::LabelCounts(Kolonia);
    const std::string row = FormatYear(Kolonia.LastYear) + ',' + std::to_string(shown.Men) + ',' +
                            std::to_string(shown.Women) + ',' + std::to_string(shown.Total) + ',' +
                            std::to_string(counts.Births) + ',' + std::to_string(counts.Deaths) + '\n';
    const std::string error = WriteFile(recordFile_, row, true);
    if (!error.empty()) {
        recordFile_.clear();
        Fail(command, error + " (recording stopped)");
    }
}

void TRunner::Ticks(const TCommand& command)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = progress_.Enabled ? Clock::now() : Clock::time_point();
    Clock::time_point nextUpdate = start + progress_.Delay;

    for (uint64_t i = 0; i < command.Count; ++i) {
        const TStepCounts counts = actions::Tick(Kolonia, Image);
        if (!recordFile_.empty())
            RecordRow(command, counts);
        if (progress_.Enabled && i + 1 < command.Count) {
            const Clock::time_point now = Clock::now();
            if (now >= nextUpdate) {
                err_ << "\rkolonia-batch: year " << FormatYear(Kolonia.LastYear) << ", population "
                     << Kolonia.PeopleList.Count << " (tick " << i + 1 << "/" << command.Count << ")\033[K";
                err_.flush();
                progressShown_ = true;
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
    err_ << "\r\033[K";
    err_.flush();
    progressShown_ = false;
}

} // namespace batch
