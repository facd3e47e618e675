// `import kolonia`: the colony from Python. A Colony is kolonia-batch's runner given one command at
// a time, so that every button, tick, file and chart goes through the code the window and the tool
// use; the module adds only the crossing into Python: arguments checked with the tool's own
// messages, the interpreter's lock given up while the colony works, and NumPy arrays of its persons.
#include "actions.h"
#include "chartdata.h"
#include "chartloader.h"
#include "cpus.h"
#include "ensemble.h"
#include "fileerror.h"
#include "kolonia.h"
#include "merge.h"
#include "runner.h"
#include "script.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <dlfcn.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

// kolonia.FileError, made when the module is.
PyObject* FileError = nullptr;

[[noreturn]] void RaiseFileError(const std::string& message, const std::string& path, std::optional<int> code)
{
    py::object error =
        py::reinterpret_steal<py::object>(PyObject_CallFunction(FileError, "s", message.c_str()));
    if (!error)
        throw py::error_already_set();
    error.attr("path") = py::bytes(path).attr("decode")("utf-8", "surrogateescape");
    error.attr("code") = code ? py::object(py::int_(*code)) : py::object(py::none());
    PyErr_SetObject(FileError, error.ptr());
    throw py::error_already_set();
}

// Memory ran out: the colony's own message, as the window's error box gives it.
[[noreturn]] void RaiseMemoryError()
{
    PyErr_SetString(PyExc_MemoryError, OutOfMemoryMessage);
    throw py::error_already_set();
}

// A whole-number argument as the tool reads its word: an int (or anything with __index__, as NumPy's
// integers; a bool is none) is given as its digits, and a wrong one is a ValueError; anything else
// is a TypeError. Both carry the message the script's word would get.
struct TWord {
    std::string Text;
    bool IsInt = false;
};
TWord WordOf(const py::handle& value)
{
    if (!PyBool_Check(value.ptr()) && PyIndex_Check(value.ptr())) {
        const py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!whole)
            throw py::error_already_set();
        return {py::str(whole), true};
    }
    return {py::repr(value), false};
}

// Raises what `check` says of the word: a ValueError for an int, a TypeError for anything else.
template <typename Check> void CheckWord(const TWord& word, Check&& check)
{
    std::string error = check(word.Text).Reason();
    if (word.IsInt) {
        if (!error.empty())
            throw py::value_error(error);
        return;
    }
    if (error.empty()) // a repr that reads as digits: no Python int, all the same
        error = check("(" + word.Text + ")").Reason();
    throw py::type_error(error);
}

// A command that takes no argument.
batch::TCommand PlainCommand(batch::TOp op)
{
    batch::TCommand command;
    (void)batch::CommandOf(op, std::nullopt, command);
    return command;
}

batch::TCommand CountCommand(batch::TOp op, const py::handle& count)
{
    batch::TCommand command;
    CheckWord(WordOf(count), [&](const std::string& text) { return batch::CommandOf(op, text, command); });
    return command;
}

// A whole number min..max for an option: the tool's message for an option's value.
uint64_t OptionOf(const char* name, const py::handle& value, uint64_t min, uint64_t max)
{
    uint64_t parsed = 0;
    CheckWord(WordOf(value), [&](const std::string& text) {
        return batch::OptionValue(name, text.c_str(), min, max, parsed);
    });
    return parsed;
}

// A path as the system takes it: str, bytes or os.PathLike, as os.fsencode reads it.
std::string PathOf(const py::handle& path)
{
    const std::string bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
    if (bytes.find('\0') != std::string::npos)
        throw py::value_error("embedded null byte");
    return bytes;
}

batch::TCommand FileCommand(batch::TOp op, const py::handle& path)
{
    batch::TCommand command;
    if (const batch::TResult checked = batch::CommandOf(op, PathOf(path), command); !checked)
        throw py::value_error(checked.Reason());
    return command;
}

// What a colony's runner says goes nowhere: the module asks for counts itself, and every failure
// is raised.
class TQuietOutput : public batch::TRunOutput {
public:
    void Print(const std::string&) override {}
    void Report(const std::string&) override {}
};

// The one chart drawer of the process: its Qt application is made once and lives on, and charts are
// drawn one at a time, whichever colony or thread asks.
struct TSharedCharts {
    std::mutex Lock;
    batch::TChartDrawer Drawer;
};
TSharedCharts& SharedCharts()
{
    static auto* charts = new TSharedCharts(); // never destroyed: Qt does not unload cleanly
    return *charts;
}

class TColony {
public:
    explicit TColony(uint32_t seed) : runner_(output_, Settings(seed)) {}

    // Runs one command on the colony, its failures raised. The interpreter's lock is given up first,
    // then the colony's own taken, so that a thread holding the one never waits for the other.
    void Do(const batch::TCommand& command, bool changesPersons)
    {
        try {
            py::gil_scoped_release free;
            std::lock_guard lock(mutex_);
            if (changesPersons)
                RefuseWhileExported();
            if (command.Op == batch::TOp::Pyramid || command.Op == batch::TOp::Chart) {
                std::lock_guard charts(SharedCharts().Lock);
                runner_.Run(std::vector{command});
            } else {
                runner_.Run(std::vector{command});
            }
        } catch (const std::bad_alloc&) {
            RaiseMemoryError();
        } catch (const TKolonFileError& error) {
            if (error.what() == std::string(OutOfMemoryMessage))
                RaiseMemoryError();
            RaiseFileError(actions::ErrorText(error), command.File, error.Code);
        } catch (const batch::TCommandError& error) {
            RaiseFileError(error.what(), command.File, std::nullopt);
        }
    }

    // Years one at a time, each with the lock given up; between two, a Ctrl-C that came meanwhile
    // is raised, the colony whole at the year it reached.
    void Tick(const py::handle& years, const py::handle& threads)
    {
        batch::TCommand command = CountCommand(batch::TOp::Tick, years);
        const auto budget =
            static_cast<unsigned>(threads.is_none() ? 0 : OptionOf("threads", threads, 1, 256));
        const uint64_t count = command.Count;
        command.Count = 1;
        for (uint64_t year = 0; year < count; ++year) {
            {
                py::gil_scoped_release free;
                std::lock_guard lock(mutex_);
                RefuseWhileExported();
                runner_.Kolonia.SetThreadBudget(budget);
                runner_.Run(std::vector{command});
            }
            if (count > 1 && PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        }
    }

    template <typename F> auto Read(F&& read) const
    {
        py::gil_scoped_release free;
        std::lock_guard lock(mutex_);
        return read(runner_.Kolonia);
    }

    // The ages or the sexes in list order: a read-only view of the colony's own memory where the
    // persons lie in one run of their store, else a copy. While a view lives the colony refuses to
    // change its persons (BufferError), as a bytearray with exports refuses to resize.
    py::array Ages(const py::object& self) { return Column<float>(self, true); }
    py::array Sexes(const py::object& self) { return Column<uint8_t>(self, false); }

    py::object Census() const
    {
        const charts::TPyramid pyramid = Read([](const T_KOLONIA& k) { return charts::PyramidOf(k); });
        size_t rows = 0;
        for (size_t age = 0; age < 256; ++age)
            if (pyramid.Men[age] != 0 || pyramid.Women[age] != 0)
                rows = age + 1;
        py::array_t<int32_t> ages(rows), men(rows), women(rows);
        for (size_t age = 0; age < rows; ++age) {
            ages.mutable_at(age) = static_cast<int32_t>(age);
            men.mutable_at(age) = pyramid.Men[age];
            women.mutable_at(age) = pyramid.Women[age];
        }
        py::dict table;
        table["age"] = ages;
        table["men"] = men;
        table["women"] = women;
        return Table(table);
    }

    py::tuple Rates() const
    {
        auto tables = Read([](const T_KOLONIA& k) { return std::pair(k.DeathRate, k.BirthRate); });
        py::array_t<float> death(256), birth(256);
        std::copy(tables.first.begin(), tables.first.end(), death.mutable_data());
        std::copy(tables.second.begin(), tables.second.end(), birth.mutable_data());
        return py::make_tuple(death, birth);
    }

    // Either table or both: 256 numbers each, finite and not negative, stored as the nearest single.
    void SetRates(const py::object& death, const py::object& birth)
    {
        std::optional<std::array<float, 256>> tables[2];
        const py::object given[2] = {death, birth};
        const char* names[2] = {"death", "birth"};
        for (int t = 0; t < 2; ++t) {
            if (given[t].is_none())
                continue;
            const auto values = py::module_::import("numpy").attr("asarray")(given[t], "float64");
            const auto array = values.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
            if (array.ndim() != 1 || array.size() != 256)
                throw py::value_error(std::string(names[t]) +
                                      ": the table must hold 256 numbers, one per age, not " +
                                      std::string(py::str(values.attr("shape"))));
            std::array<float, 256> table{};
            for (size_t age = 0; age < 256; ++age) {
                const double value = array.at(age);
                if (!std::isfinite(value) || value < 0)
                    throw py::value_error("age " + std::to_string(age) + ": the " + names[t] +
                                          " rate must be a finite decimal number >= 0, not " +
                                          std::string(py::str(py::float_(value))));
                table[age] = static_cast<float>(value) + 0.0f; // -0 becomes 0
            }
            tables[t] = table;
        }
        py::gil_scoped_release free;
        std::lock_guard lock(mutex_);
        if (tables[0])
            runner_.Kolonia.DeathRate = *tables[0];
        if (tables[1])
            runner_.Kolonia.BirthRate = *tables[1];
    }

    // The census as a table: a pandas DataFrame when pandas is there, else the dict of arrays.
    static py::object Table(const py::dict& columns)
    {
        py::object pandas;
        try {
            pandas = py::module_::import("pandas");
        } catch (const py::error_already_set& error) {
            if (!error.matches(PyExc_ImportError))
                throw;
            return columns;
        }
        return pandas.attr("DataFrame")(columns);
    }

private:
    static batch::TRunSettings Settings(uint32_t seed)
    {
        batch::TRunSettings settings;
        settings.Seed = seed;
        settings.Raise = true;
        settings.KeepSeries = true;
        settings.Drawer = &SharedCharts().Drawer;
        return settings;
    }

    void RefuseWhileExported() const
    {
        if (exports_.load() != 0)
            throw py::buffer_error("the colony cannot change while arrays of its ages() or sexes() are held: "
                                   "delete them, or keep copies (numpy.array(colony.ages()))");
    }

    // What keeps a view's colony alive and counted until the view's last array is gone.
    struct TExport {
        py::object Owner;
        std::atomic<int>* Exports;
    };

    template <typename T> py::array Column(const py::object& self, bool ages)
    {
        py::gil_scoped_release free;
        std::lock_guard lock(mutex_);
        const T_KOLONIA& kolonia = runner_.Kolonia;
        const auto count = static_cast<size_t>(kolonia.PeopleList.Count);
        const TPeopleColumns columns = kolonia.PeopleColumns();
        py::gil_scoped_acquire held;
        if (columns.Ages != nullptr) {
            exports_.fetch_add(1);
            py::capsule keeper(new TExport{self, &exports_}, [](void* p) {
                auto* kept = static_cast<TExport*>(p);
                kept->Exports->fetch_sub(1);
                delete kept;
            });
            py::array view;
            if (ages)
                view = py::array_t<float>({count}, {sizeof(float)}, columns.Ages, keeper);
            else
                view = py::array_t<uint8_t>({count}, {static_cast<py::ssize_t>(columns.SexStride)},
                                            columns.Sexes, keeper);
            view.attr("setflags")(py::arg("write") = false);
            return view;
        }
        py::array_t<T> copy(count);
        T* out = copy.mutable_data();
        {
            py::gil_scoped_release again;
            kolonia.ForEachPerson([&](const T_PEOPLE* person) {
                if constexpr (std::is_same_v<T, float>)
                    *out++ = person->Age;
                else
                    *out++ = person->Sex;
            });
        }
        copy.attr("setflags")(py::arg("write") = false);
        return copy;
    }

    TQuietOutput output_;
    mutable batch::TRunner runner_;
    mutable std::mutex mutex_;
    std::atomic<int> exports_{0};
};

// The combined records of an ensemble, kept in memory as their files would hold them.
class TKeptRecords : public batch::TCombinedRecords {
public:
    batch::TResult Begin(const std::string& file, const std::string& header) override
    {
        order_.push_back(file);
        texts_[file] = header;
        return {};
    }
    batch::TResult Add(const std::string& file, const std::string& rows) override
    {
        texts_[file] += rows;
        return {};
    }
    // Each record's text, in the order they began.
    std::vector<std::pair<std::string, std::string>> Texts() const
    {
        std::vector<std::pair<std::string, std::string>> texts;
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
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.emplace_back(text.data() + at, end - at);
        at = end + 1;
    }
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
        bool whole = true, real = true;
        for (const auto& row : rows) {
            const std::string_view field = c < row.size() ? row[c] : std::string_view();
            int64_t w = 0;
            double r = 0;
            const auto [wEnd, wError] = std::from_chars(field.data(), field.data() + field.size(), w);
            whole = whole && wError == std::errc() && wEnd == field.data() + field.size();
            const auto [rEnd, rError] = std::from_chars(field.data(), field.data() + field.size(), r);
            real = real && rError == std::errc() && rEnd == field.data() + field.size();
            wholes.push_back(w);
            reals.push_back(r);
        }
        const std::string name(names[c]);
        if (whole && name != "year") {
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
    return TColony::Table(table);
}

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

void WriteTo(const char* stream, const std::string& text)
{
    if (text.empty())
        return;
    py::object out = py::module_::import("sys").attr(stream);
    out.attr("write")(text);
    out.attr("flush")();
}

// kolonia.run: the script run as kolonia-batch runs it with the same options, in the ensemble's
// form even for one run; its combined record as a table.
py::object RunScript(const std::string& text, const py::object& runs, const py::object& seed,
                     const py::object& jobs)
{
    batch::TEnsembleOptions options;
    options.Runs = static_cast<uint32_t>(OptionOf("--runs", runs, 1, batch::MaxRuns));
    options.Seed = static_cast<uint32_t>(OptionOf("--seed", seed, 0, UINT32_MAX));
    options.Jobs =
        jobs.is_none() ? UsableCpus() : static_cast<unsigned>(OptionOf("--jobs", jobs, 1, UINT32_MAX));
    const batch::TScript script = batch::CheckScript(text, options.Runs);
    if (!script.Errors.empty()) {
        std::string message;
        for (const batch::TScriptError& error : script.Errors)
            message +=
                (message.empty() ? "" : "\n") + ("line " + std::to_string(error.Line) + ": " + error.Message);
        throw py::value_error(message);
    }

    // The process's Qt application is the shared drawer's, made before any run's drawer could make
    // one of its own that would end with the run.
    if (std::any_of(script.Commands.begin(), script.Commands.end(), [](const batch::TCommand& command) {
            return command.Op == batch::TOp::Chart || command.Op == batch::TOp::Pyramid;
        })) {
        py::gil_scoped_release free;
        std::lock_guard charts(SharedCharts().Lock);
        (void)SharedCharts().Drawer.Begin(); // should it fail, each chart says why
    }

    volatile std::sig_atomic_t interrupt = 0;
    TKeptRecords records;
    options.Combined = true;
    options.Records = &records;
    options.Interrupt = &interrupt;
    std::ostringstream out, err;
    int status = 0;
    try {
        Interruptible(interrupt, [&] { status = batch::RunEnsemble(script.Commands, options, out, err); });
    } catch (const py::error_already_set&) {
        WriteTo("stdout", out.str());
        WriteTo("stderr", err.str());
        throw;
    } catch (const std::bad_alloc&) {
        RaiseMemoryError();
    }
    WriteTo("stdout", out.str());
    WriteTo("stderr", err.str());
    const auto texts = records.Texts();
    if (texts.empty())
        return TableOf(std::string("run,seed,") + batch::RecordHeader);
    if (texts.size() == 1)
        return TableOf(texts[0].second);
    py::dict tables;
    for (const auto& [file, recorded] : texts)
        tables[py::str(file)] = TableOf(recorded);
    return tables;
}

// The file this module was loaded from, for finding the chart module beside it.
std::string ThisFile()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ThisFile), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

} // namespace

PYBIND11_MODULE(kolonia, m)
{
    m.doc() = "The Kolonia colony from Python: the window's buttons and clock, kolonia-batch's files "
              "and charts, the persons as NumPy arrays.";
    m.attr("__version__") = KOLONIA_VERSION;

    FileError = PyErr_NewExceptionWithDoc(
        "kolonia.FileError",
        "A save, load, picture or chart that failed: the message kolonia-batch gives after the command; "
        "`path` is the file, `code` the I/O code of a save or load (2: file not found), else None.",
        nullptr, nullptr);
    if (FileError == nullptr)
        throw py::error_already_set();
    m.add_object("FileError", py::handle(FileError));

    if (const std::string file = ThisFile(); !file.empty())
        batch::LookForChartModuleBeside(file, KOLONIA_CHARTS_DIR_FROM_MODULE);

    m.def(
        "run", &RunScript, py::arg("script"), py::arg("runs") = 1, py::arg("seed") = 0,
        py::arg("jobs") = py::none(),
        "Runs the script's text `runs` times as kolonia-batch --runs does, `jobs` runs at once (None: the "
        "CPUs this process may use). Returns the combined record (every record without {run} or {seed} in "
        "its name: run, seed, then its columns) as a table; a dict of tables by file when there are several. "
        "What the runs print goes to sys.stdout, their messages to sys.stderr; Ctrl-C stops every run.");

    using batch::TOp;
    py::class_<TColony>(m, "Colony",
                        "One colony, as the window holds it: generator state `seed` (0 for the window's).")
        .def(py::init([](const py::object& seed) {
                 return new TColony(static_cast<uint32_t>(OptionOf("--seed", seed, 0, UINT32_MAX)));
             }),
             py::arg("seed") = 0)
        .def(
            "birth",
            [](TColony& c, const py::object& presses) { c.Do(CountCommand(TOp::Birth, presses), true); },
            py::arg("presses") = 1, "\"Родить\" 500 ч. `presses` times: 500 persons without parents each.")
        .def(
            "random_age", [](TColony& c) { c.Do(PlainCommand(TOp::RandomAge), true); },
            "\"Присвоить случайный возраст\": every age becomes a whole number 0..44.")
        .def(
            "war", [](TColony& c) { c.Do(PlainCommand(TOp::War), true); },
            "\"ВОИНА!\": removes everyone with 17 < age < 25.")
        .def(
            "children", [](TColony& c) { c.Do(PlainCommand(TOp::Children), true); },
            "\"Дети\": removes everyone with age < 20.")
        .def(
            "tick", &TColony::Tick, py::arg("years") = 1, py::arg("threads") = py::none(),
            "`years` clock ticks: each draws the picture, then steps the colony a year, on `threads` threads "
            "(None: the CPUs this process may use). Ctrl-C stops it at the next year.")
        .def("__repr__",
             [](const TColony& c) {
                 return c.Read([](const T_KOLONIA& k) {
                     return "<kolonia.Colony year " + batch::FormatYear(k.LastYear) + ", " +
                            std::to_string(actions::Men(k)) + " men, " + std::to_string(actions::Women(k)) +
                            " women>";
                 });
             })
        .def_property_readonly(
            "year", [](const TColony& c) { return c.Read([](const T_KOLONIA& k) { return k.LastYear; }); })
        .def_property_readonly("men", [](const TColony& c) { return c.Read(actions::Men); })
        .def_property_readonly("women", [](const TColony& c) { return c.Read(actions::Women); })
        .def_property_readonly("total", [](const TColony& c) { return c.Read(actions::Total); })
        .def(
            "ages", [](py::object self) { return self.cast<TColony&>().Ages(self); },
            "The persons' ages in list order, float32, read-only.")
        .def(
            "sexes", [](py::object self) { return self.cast<TColony&>().Sexes(self); },
            "The persons' sexes in list order, uint8 (1 a man, 0 a woman), read-only.")
        .def("census", &TColony::Census, "Persons by whole age and sex: age, men, women.")
        .def("rates", &TColony::Rates, "The (death, birth) tables, 256 float32 each.")
        .def("set_rates", &TColony::SetRates, py::arg("death") = py::none(), py::arg("birth") = py::none(),
             "Replaces either table or both with 256 numbers each.")
        .def(
            "save", [](TColony& c, const py::object& path) { c.Do(FileCommand(TOp::Save, path), false); },
            py::arg("path") = actions::ColonyFileName, "\"Писать\": writes the colony file.")
        .def(
            "load", [](TColony& c, const py::object& path) { c.Do(FileCommand(TOp::Load, path), true); },
            py::arg("path") = actions::ColonyFileName,
            "\"Читать\": replaces the colony by the file's; a failed load changes nothing.")
        .def(
            "picture",
            [](TColony& c, const py::object& path) { c.Do(FileCommand(TOp::Picture, path), false); },
            py::arg("path"), "Writes the histogram the last tick drew, a 257 x 233 PNG.")
        .def(
            "pyramid",
            [](TColony& c, const py::object& path) { c.Do(FileCommand(TOp::Pyramid, path), false); },
            py::arg("path"), "Draws the age pyramid, .png or .svg.")
        .def(
            "chart", [](TColony& c, const py::object& path) { c.Do(FileCommand(TOp::Chart, path), false); },
            py::arg("path"), "Draws the population since the start or the last load, .png or .svg.");
}
