#include "crossing.h"

#include "fileerror.h"
#include "language.h"

namespace pymodule {

namespace {

PyObject* FileError = nullptr;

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

// A path as the system takes it: str, bytes or os.PathLike, as os.fsencode reads it.
std::string PathOf(const py::handle& path)
{
    const std::string bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
    if (bytes.find('\0') != std::string::npos)
        throw py::value_error("embedded null byte");
    return bytes;
}

} // namespace

void MakeFileError(py::module_& module)
{
    FileError = PyErr_NewExceptionWithDoc(
        "kolonia.FileError",
        "A save, load, picture or chart that failed: the message kolonia-batch gives after the command; "
        "`path` is the file, `code` the I/O code of a save or load (2: file not found), else None.",
        nullptr, nullptr);
    if (FileError == nullptr)
        throw py::error_already_set();
    module.add_object("FileError", py::handle(FileError));
}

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

[[noreturn]] void RaiseMemoryError()
{
    PyErr_SetString(PyExc_MemoryError, OutOfMemoryMessage);
    throw py::error_already_set();
}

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

uint64_t OptionOf(const char* name, const py::handle& value, uint64_t min, uint64_t max)
{
    uint64_t parsed = 0;
    CheckWord(WordOf(value), [&](const std::string& text) {
        return batch::OptionValue(name, text.c_str(), min, max, parsed);
    });
    return parsed;
}

batch::TCommand FileCommand(batch::TOp op, const py::handle& path)
{
    batch::TCommand command;
    if (const batch::TResult checked = batch::CommandOf(op, PathOf(path), command); !checked)
        throw py::value_error(checked.Reason());
    return command;
}

batch::TGenerator GeneratorOf(const py::handle& name)
{
    batch::TGenerator generator = batch::TGenerator::Colony;
    if (!py::isinstance<py::str>(name))
        throw py::type_error(batch::ReadGenerator(std::string(py::repr(name)).c_str(), generator).Reason());
    if (const batch::TResult read = batch::ReadGenerator(name.cast<std::string>().c_str(), generator); !read)
        throw py::value_error(read.Reason());
    return generator;
}

batch::TRunSlice SliceOf(const py::handle& slice)
{
    std::string text;
    if (py::isinstance<py::str>(slice)) {
        text = slice.cast<std::string>();
    } else if (py::isinstance<py::tuple>(slice) && py::len(slice) == 2 && WordOf(slice[py::int_(0)]).IsInt &&
               WordOf(slice[py::int_(1)]).IsInt) {
        text = WordOf(slice[py::int_(0)]).Text + "-" + WordOf(slice[py::int_(1)]).Text;
    } else {
        batch::TRunSlice ignored;
        throw py::type_error(batch::ReadRunSlice(std::string(py::repr(slice)).c_str(), ignored).Reason());
    }
    batch::TRunSlice read;
    if (const batch::TResult parsed = batch::ReadRunSlice(text.c_str(), read); !parsed)
        throw py::value_error(parsed.Reason());
    return read;
}

py::object Table(const py::dict& columns)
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

charts::TChartStyle ChartStyle()
{
    charts::TChartStyle style;
    style.Language = language::OfEnvironment();
    return style;
}

TSharedCharts& SharedCharts()
{
    // In the language kolonia-batch draws in by default, as the environment's locale asks. Never
    // destroyed: Qt does not unload cleanly.
    static auto* charts = new TSharedCharts{{}, batch::TChartDrawer(ChartStyle())};
    return *charts;
}

} // namespace pymodule
