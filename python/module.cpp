// `import kolonia`: the colony and kolonia-batch's replicates from Python. The module adds only the
// crossing into Python (crossing.h); a Colony (colony.h) is the tool's runner given one command at a
// time, kolonia.run (runs.h) the tool's ensemble.
#include "colony.h"
#include "crossing.h"
#include "runs.h"

#include "actions.h"
#include "chartloader.h"

#include <pybind11/pybind11.h>

#include <dlfcn.h>

#include <string>

using namespace pymodule;

namespace {

// The file this module was loaded from, for finding the chart module beside it.
std::string ThisFile()
{
    // dladdr finds which loaded library an address lies in, so the function's own address leads to
    // this module's file. On failure the result is an empty string, which the module's setup tests
    // for.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ThisFile), &info) == 0 || info.dli_fname == nullptr)
        return {};
    // The name belongs to the dynamic loader; the conversion to std::string gives the caller a
    // copy of its own.
    return info.dli_fname;
}

} // namespace

// The body runs when Python imports the module. An exception thrown from it makes the import fail,
// and the names it registers, with their py::arg keywords and defaults, are what Python callers
// depend on.
PYBIND11_MODULE(kolonia, m)
{
    m.doc() = "The Kolonia colony from Python: the window's buttons and clock, kolonia-batch's files "
              "and charts, the persons as NumPy arrays.";
    m.attr("__version__") = KOLONIA_VERSION;

    // RaiseFileError uses the exception type stored by this call, so it must come before anything
    // that can fail on a file.
    MakeFileError(m);

    // Done at import, before a Colony can be made, since constructing one already asks for the
    // shared chart drawer. With no path known the lookup is left out and the import goes on.
    if (const std::string file = ThisFile(); !file.empty())
        batch::LookForChartModuleBeside(file, KOLONIA_CHARTS_DIR_FROM_MODULE);

    // The py::arg entries match RunScript's parameters by position, so a change of order there has
    // to be made here too.
    m.def(
        "run", &RunScript, py::arg("script"), py::arg("runs") = 1, py::arg("seed") = 0,
        py::arg("jobs") = py::none(), py::arg("generator") = py::none(), py::arg("only") = py::none(),
        "Runs the script's text `runs` times as kolonia-batch --runs does, `jobs` runs at once (None: the "
        "CPUs this process may use), from the generator named (None: as the tool chooses), only runs "
        "A..B of them with only=\"A-B\" or (A, B). Returns the combined record (every record without {run} "
        "or {seed} in "
        "its name: run, seed, then its columns) as a table; a dict of tables by file when there are several. "
        "What the runs print goes to sys.stdout, their messages to sys.stderr; Ctrl-C stops every run.");

    using batch::TOp;
    // The second argument of Do tells whether a command changes the persons: it is true for the
    // buttons and load, which are refused while a view is held, and false for save, picture and
    // the charts, which still work then. A new command that adds, removes or moves persons must
    // pass true, or live arrays would point at changed memory. The `ages` and `sexes` lambdas take
    // the Python object instead of a TColony&, because a view has to hold a reference to it.
    py::class_<TColony>(m, "Colony",
                        "One colony, as the window holds it (Colony()), or as run `run` of seed `seed` of "
                        "kolonia-batch starts: from the generator named, \"colony\" or \"pcg32\" (None: "
                        "as the tool chooses, pcg32 once a seed or a run is given).")
        .def(py::init([](const py::object& seed, const py::object& run, const py::object& generator) {
                 // The bounds are those of uint32_t, so the cast loses nothing. An int out of
                 // range raises ValueError; a float such as 1.0, or a bool, raises TypeError.
                 const auto state = static_cast<uint32_t>(OptionOf("--seed", seed, 0, UINT32_MAX));
                 // Runs count from 1. The default generator is chosen by value, so passing seed=0
                 // and run=1 is the same as passing neither.
                 const auto number = static_cast<uint32_t>(OptionOf("run", run, 1, UINT32_MAX));
                 // As the tool's: the colony's generator for a plain run, pcg32 for a seed or a run.
                 const batch::TGenerator kind = generator.is_none()
                                                    ? batch::DefaultGenerator(state != 0 || number != 1)
                                                    : GeneratorOf(generator);
                 // Only a generator named by the caller is meant to end here: run=2 alone takes
                 // pcg32, while run=2 with generator="colony" is refused. A seed with
                 // generator="colony" and run=1 passes.
                 if (kind == batch::TGenerator::Colony && number != 1)
                     throw py::value_error(
                         "run " + std::to_string(number) +
                         ": under --generator colony a run starts where --runs puts it; give "
                         "its start state as the seed, or take generator=\"pcg32\"");
                 // A TColony holds a mutex and an atomic and can be neither copied nor moved, so
                 // it is made on the heap; pybind11 takes ownership and deletes it with its Python
                 // object.
                 return new TColony(kind, state, number);
             }),
             py::arg("seed") = 0, py::arg("run") = 1, py::arg("generator") = py::none())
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
                 // One Read covers the year and both counts, so they belong to the same moment.
                 // Separate reads of `year`, `men` and `women` could fall on either side of
                 // another thread's tick.
                 return c.Read([](const T_KOLONIA& k) {
                     // The interpreter's lock is not held inside Read, so this builds a plain
                     // std::string, which pybind11 turns into a Python str after the lambda
                     // returns.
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
