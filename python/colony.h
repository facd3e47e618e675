// A colony for Python: kolonia-batch's runner given one command at a time, so that every button,
// tick, file and chart goes through the code the window and the tool use. The interpreter's lock is
// given up while the colony works; the colony's own lock keeps one thread's calls from another's.
#pragma once

#include "crossing.h"
#include "kolonia.h"
#include "runner.h"
#include "streams.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <mutex>

namespace pymodule {

// What a colony's runner says goes nowhere: the module asks for counts itself, and every failure
// is raised.
class TQuietOutput : public batch::TRunOutput {
public:
    void Print(const std::string&) override {}
    void Report(const std::string&) override {}
};

class TColony {
public:
    // Run `run` of seed `seed` from the generator, as kolonia-batch's runs start.
    TColony(batch::TGenerator generator, uint32_t seed, uint32_t run)
        : runner_(output_, Settings(generator, seed, run))
    {
    }

    // Runs one command on the colony, its failures raised. The interpreter's lock is given up first,
    // then the colony's own taken, so that a thread holding the one never waits for the other.
    void Do(const batch::TCommand& command, bool changesPersons);

    // Years one at a time, each with the lock given up; between two, a Ctrl-C that came meanwhile
    // is raised, the colony whole at the year it reached.
    void Tick(const py::handle& years, const py::handle& threads);

    // What `read` gives of the colony, read under its lock.
    template <typename F> auto Read(F&& read) const
    {
        py::gil_scoped_release free;
        std::lock_guard lock(mutex_);
        return read(runner_.Kolonia);
    }

    // The ages or the sexes in list order: a read-only view of the colony's own memory where the
    // persons lie in one run of their store, else a copy. While a view lives the colony refuses to
    // change its persons (BufferError), as a bytearray with exports refuses to resize.
    py::array Ages(const py::object& self);
    py::array Sexes(const py::object& self);

    // Persons by whole age (as the pyramid counts them) and sex: age, men, women, from age 0 to the
    // oldest, as a table.
    py::object Census() const;
    // The (death, birth) tables, 256 float32 each, copied.
    py::tuple Rates() const;

    // Either table or both: 256 numbers each, finite and not negative, stored as the nearest single.
    void SetRates(const py::object& death, const py::object& birth);

private:
    static batch::TRunSettings Settings(batch::TGenerator generator, uint32_t seed, uint32_t run);

    void RefuseWhileExported() const;

    // What keeps a view's colony alive and counted until the view's last array is gone.
    struct TExport {
        py::object Owner;
        std::atomic<int>* Exports;
    };

    template <typename T> py::array Column(const py::object& self, bool ages);

    TQuietOutput output_;
    mutable batch::TRunner runner_;
    mutable std::mutex mutex_;
    std::atomic<int> exports_{0};
};

} // namespace pymodule
