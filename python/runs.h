// kolonia.run: a script's replicates as kolonia-batch --runs makes them, in this process, their
// combined record handed back as a table instead of a file to read back.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace pymodule {

namespace py = pybind11;

// The script run as kolonia-batch runs it with the same options, in the ensemble's form even for
// one run. What the runs print goes to sys.stdout, their messages to sys.stderr; Ctrl-C stops every
// run and is raised. Returns the combined record; with several, a dict of them by file.
py::object RunScript(const std::string& text, const py::object& runs, const py::object& seed,
                     const py::object& jobs, const py::object& generator, const py::object& only);

} // namespace pymodule
