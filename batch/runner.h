// Runs a checked script against one colony and its picture, as the window's clock and buttons
// would: the same actions, in the order the script gives them.
#pragma once

#include "actions.h"
#include "canvas.h"
#include "kolonia.h"
#include "script.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace batch {

// LastYear in plain decimal notation, never with an exponent, with the fewest digits that read
// back to the same double: "0", "12", "0.5", "100000".
std::string FormatYear(double year);

// The progress line of long tick commands.
struct TProgressOptions {
    bool Enabled = false;                                    // only when standard error is a terminal
    std::chrono::nanoseconds Delay{std::chrono::seconds(1)}; // a tick command shows nothing before this
    std::chrono::nanoseconds Interval{std::chrono::milliseconds(200)}; // between two updates
};

class TRunner {
public:
    // Printed counts go to out, failures and the progress line to err.
    TRunner(std::ostream& out, std::ostream& err, TProgressOptions progress = {});
    TRunner(const TRunner&) = delete;
    TRunner& operator=(const TRunner&) = delete;

    // Runs every command; a failing one is reported on err and the run goes on. Returns true when
    // no command failed.
    bool Run(const std::vector<TCommand>& commands);

    T_KOLONIA Kolonia;
    TCanvas Image{actions::ImageWidth, actions::ImageHeight};

private:
    void Run(const TCommand& command);
    void Ticks(const TCommand& command);
    void StartRecord(const TCommand& command);
    void RecordRow(const TCommand& command, const TStepCounts& counts);
    void Fail(const TCommand& command, const std::string& text);
    void PrintLine(const std::string& text);
    void ClearProgress();

    std::ostream& out_;
    std::ostream& err_;
    TProgressOptions progress_;
    bool failed_ = false;
    bool progressShown_ = false;
    std::string recordFile_; // empty while not recording
};

} // namespace batch
