/*
 * Runs a script's ensemble inside the calling Python process and hands its combined records back
 * as numpy tables. The options are settled first, because the run count, the slice and the
 * generator each feed the checks that follow, and a bad script is refused before anything runs.
 * While the ensemble runs, its records gather as text in memory and its output in string streams.
 * Afterwards that output goes to Python's streams, and each record's text is parsed into typed
 * columns.
 */
#include "runs.h"

#include "cpus.h"
#include "crossing.h"
#include "ensemble.h"
#include "merge.h"
#include "streams.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>
#include <vector>

namespace pymodule {

namespace {

// The combined records of an ensemble, kept in memory as their files would hold them.
class TKeptRecords : public batch::TCombinedRecords {
public:
    // A file is expected to begin once: a second call with the same name would restart its text
    // and list the name twice in order_.
    batch::TResult Begin(const std::string& file, const std::string& header) override
    {
        order_.push_back(file);
        texts_[file] = header;
        return {};
    }
    // Rows are appended as they come, so they must carry their own line ends. They should follow
    // Begin for that file, because Texts goes by order_ and leaves out a name that was not begun.
    batch::TResult Add(const std::string& file, const std::string& rows) override
    {
        texts_[file] += rows;
        return {};
    }
    // Each record's text, in the order they began.
    std::vector<std::pair<std::string, std::string>> Texts() const
    {
        std::vector<std::pair<std::string, std::string>> texts;
        // The map sorts by name, so the order the records began in has to come from order_.
        for (const std::string& file : order_)
            texts.emplace_back(file, texts_.at(file));
        return texts;
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::string> texts_;
};

// A record's text as a table of columns: whole numbers as int64, other numbers as float64, and
// anything else as text; the year, a real in the colony, always as float64.
py::object TableOf(const std::string& text)
{
    // The lines, and the fields cut from them below, are views into text, which must stay
    // unchanged until the columns are built.
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        // With no further line end, find gives npos and min turns it into the text's size, so an
        // unfinished last line is kept. A final line end adds no empty line: "a,b\n1,2\n" has 8
        // characters, the second line ends at 7, and the loop stops at 8.
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.emplace_back(text.data() + at, end - at);
        at = end + 1;
    }
    // Splits at each comma, quotes having no special meaning, and keeps empty fields: "1,,2" gives
    // "1", "" and "2", and an empty line gives one empty field.
    const auto fields = [](std::string_view line) {
        std::vector<std::string_view> parts;
        for (size_t at = 0;;) {
            const size_t comma = line.find(',', at);
            parts.push_back(line.substr(at, comma == line.npos ? line.npos : comma - at));
            if (comma == line.npos)
                return parts;
            at = comma + 1;
        }
    };
    const std::vector<std::string_view> names = fields(lines.empty() ? std::string_view() : lines[0]);
    std::vector<std::vector<std::string_view>> rows;
    for (size_t i = 1; i < lines.size(); ++i)
        rows.push_back(fields(lines[i]));
    py::dict table;
    for (size_t c = 0; c < names.size(); ++c) {
        std::vector<int64_t> wholes;
        std::vector<double> reals;
        // A column keeps a type until some field fails to parse as it, so a column without rows
        // stays whole, and a single odd field changes the type of the whole column.
        bool whole = true, real = true;
        for (const auto& row : rows) {
            // A row shorter than the header counts as having empty fields at its end, which parse
            // as neither kind of number and so make the column text.
            const std::string_view field = c < row.size() ? row[c] : std::string_view();
            int64_t w = 0;
            double r = 0;
            // The parse must also use up the whole field. "12.5" reads as the whole number 12 but
            // stops at the point, so the column is no longer whole, though it can still be real. A
            // whole number too large for int64 falls to float64 in the same way.
            const auto [wEnd, wError] = std::from_chars(field.data(), field.data() + field.size(), w);
            whole = whole && wError == std::errc() && wEnd == field.data() + field.size();
            const auto [rEnd, rError] = std::from_chars(field.data(), field.data() + field.size(), r);
            real = real && rError == std::errc() && rEnd == field.data() + field.size();
            // Values are pushed even when the parse failed, to keep one entry per row; the arrays
            // are used only if the flag is still set at the end.
            wholes.push_back(w);
            reals.push_back(r);
        }
        const std::string name(names[c]);
        if (whole && name != "year") {
            // Given no owner for the memory, array_t copies the values, so the vectors may end
            // with this pass of the loop.
            table[name.c_str()] =
                py::array_t<int64_t>(static_cast<py::ssize_t>(wholes.size()), wholes.data());
        } else if (real) {
            table[name.c_str()] = py::array_t<double>(static_cast<py::ssize_t>(reals.size()), reals.data());
        } else {
            py::list texts;
            for (const auto& row : rows)
                texts.append(py::str(std::string(c < row.size() ? row[c] : std::string_view())));
            table[name.c_str()] = py::module_::import("numpy").attr("array")(texts);
        }
    }
    return Table(table);
}

void WriteTo(const char* stream, const std::string& text)
{
    if (text.empty())
        return;
    // The stream is looked up at each call, so text goes to whatever sys.stdout or sys.stderr is
    // at that moment, a caller's replacement included.
    py::object out = py::module_::import("sys").attr(stream);
    out.attr("write")(text);
    out.attr("flush")();
}

} // namespace

// Bad run counts and script errors are raised as ValueError before any run starts. The GIL must be
// held on entry, since the options are Python objects.
py::object RunScript(const std::string& text, const py::object& runs, const py::object& seed,
                     const py::object& jobs, const py::object& generator, const py::object& only)
{
    batch::TEnsembleOptions options;
    options.Runs = static_cast<uint32_t>(OptionOf("--runs", runs, 1, UINT32_MAX));
    options.Seed = static_cast<uint32_t>(OptionOf("--seed", seed, 0, UINT32_MAX));
    options.Jobs =
        jobs.is_none() ? UsableCpus() : static_cast<unsigned>(OptionOf("--jobs", jobs, 1, UINT32_MAX));
    // Left empty unless asked for, because both the choice of generator and the check of the run
    // count depend on whether there is a slice.
    std::optional<batch::TRunSlice> slice;
    if (!only.is_none())
        slice = SliceOf(only);
    // As the tool's: the colony's generator for a plain run, pcg32 once runs, a seed or a slice are
    // asked for.
    options.Generator = generator.is_none()
                            ? batch::DefaultGenerator(options.Runs != 1 || options.Seed != 0 || slice)
                            : GeneratorOf(generator);
    if (const batch::TResult fits = batch::CheckRunCount(options.Runs, slice, options.Generator); !fits)
        throw py::value_error(fits.Reason());
    if (slice)
        options.Only = *slice;
    const batch::TScript script = batch::CheckScript(text, options.Runs, options.Generator, options.Seed);
    if (!script.Errors.empty()) {
        std::string message;
        for (const batch::TScriptError& error : script.Errors) {
            if (!message.empty())
                message += '\n';
            message.append("line ").append(std::to_string(error.Line)).append(": ").append(error.Message);
        }
        throw py::value_error(message);
    }

    // The process's Qt application is the shared drawer's, made before any run's drawer could make
    // one of its own that would end with the run.
    if (std::any_of(script.Commands.begin(), script.Commands.end(), [](const batch::TCommand& command) {
            return command.Op == batch::TOp::Chart || command.Op == batch::TOp::Pyramid;
        })) {
        // The GIL is let go before the lock is taken: waiting with it held would stall the other
        // Python threads, and would deadlock if the lock's holder needed it. On leaving, the lock
        // is released first and the GIL taken back after.
        py::gil_scoped_release free;
        std::lock_guard charts(SharedCharts().Lock);
        (void)SharedCharts().Drawer.Begin(); // should it fail, each chart says why
    }

    // One flag shared by two sides: Interruptible gets it by reference and the ensemble by
    // pointer. Like the records and streams below, it is a local that has to outlive the run.
    volatile std::sig_atomic_t interrupt = 0;
    TKeptRecords records;
    options.Combined = true;
    options.Charts = ChartStyle();
    options.Records = &records;
    options.Interrupt = &interrupt;
    std::ostringstream out, err;
    int status = 0;
    try {
        Interruptible(interrupt, [&] { status = batch::RunEnsemble(script.Commands, options, out, err); });
    } catch (const py::error_already_set&) {
        // What was printed before the interruption is still passed on. The caught exception holds
        // the Python error itself, so Python can be called here before it is thrown on.
        WriteTo("stdout", out.str());
        WriteTo("stderr", err.str());
        throw;
    } catch (const std::bad_alloc&) {
        RaiseMemoryError();
    }
    WriteTo("stdout", out.str());
    WriteTo("stderr", err.str());
    const auto texts = records.Texts();
    // No record was begun, so the caller gets a table with the usual columns and no rows.
    if (texts.empty())
        return TableOf(std::string("run,seed,") + batch::RecordHeader);
    if (texts.size() == 1)
        return TableOf(texts[0].second);
    py::dict tables;
    for (const auto& [file, recorded] : texts)
        tables[py::str(file)] = TableOf(recorded);
    return tables;
}

} // namespace pymodule
