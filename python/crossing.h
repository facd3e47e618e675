// What crosses between Python and the colony: arguments read as the tool reads its words and
// options, with its messages; the colony's failures raised as Python exceptions; tables handed out
// as pandas DataFrames where pandas is; the one chart drawer of the process; and long work that
// Ctrl-C can stop.
#pragma once

#include "chartloader.h"
#include "script.h"
#include "streams.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pymodule {

namespace py = pybind11;

// kolonia.FileError: made with the module, raised for a failing file with the message kolonia-batch
// gives after the command, the file as `path` and a save's or load's I/O code as `code`.
void MakeFileError(py::module_& module);
[[noreturn]] void RaiseFileError(const std::string& message, const std::string& path,
                                 std::optional<int> code);
// Memory ran out: the colony's own message, as the window's error box gives it.
[[noreturn]] void RaiseMemoryError();

// The command `op` without an argument, with a count, with a file: checked as the script's word
// is, a wrong one raised with the script's message (a ValueError, or a TypeError for a count that
// is no whole number).
batch::TCommand PlainCommand(batch::TOp op);
batch::TCommand CountCommand(batch::TOp op, const py::handle& count);
batch::TCommand FileCommand(batch::TOp op, const py::handle& path);
// A whole number min..max for the option `name`, raised with the tool's message for its value.
uint64_t OptionOf(const char* name, const py::handle& value, uint64_t min, uint64_t max);

// A generator by name ("colony" or "pcg32"), and a slice of the runs ("A-B" or (A, B)), each
// raised with the tool's message for its option.
batch::TGenerator GeneratorOf(const py::handle& name);
batch::TRunSlice SliceOf(const py::handle& slice);

// Columns as a table: a pandas DataFrame when pandas is there, else the dict of arrays itself.
py::object Table(const py::dict& columns);

// The charts' style, kolonia-batch's default: 800 x 600, in the language of the environment's locale.
charts::TChartStyle ChartStyle();

// The one chart drawer of the process: its Qt application is made once and lives on, and charts are
// drawn one at a time, whichever colony or thread asks.
struct TSharedCharts {
    std::mutex Lock;
    batch::TChartDrawer Drawer;
};
TSharedCharts& SharedCharts();

// Runs `work` on a thread of its own while this one, the interpreter's lock given up, looks every
// few milliseconds for a Ctrl-C; one raises `interrupt` for the work to stop at its next year, and
// is raised here once the work has ended.
template <typename Work> void Interruptible(volatile std::sig_atomic_t& interrupt, Work&& work)
{
    std::packaged_task<void()> task(std::forward<Work>(work));
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    bool stopped = false;
    for (;;) {
        std::future_status status;
        {
            py::gil_scoped_release free;
            status = done.wait_for(std::chrono::milliseconds(50));
        }
        if (status == std::future_status::ready)
            break;
        if (!stopped && PyErr_CheckSignals() != 0) {
            interrupt = 1;
            stopped = true;
        }
    }
    worker.join();
    if (stopped)
        throw py::error_already_set();
    done.get(); // what the work threw
}

} // namespace pymodule
