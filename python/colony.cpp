/*
 * Runs commands on a colony, hands its persons and rates to Python as arrays, and takes new rates
 * back. Do and Tick pass commands to the runner, SetRates writes the tables directly, and the
 * reading methods copy or view the colony's data, all under mutex_. Column counts the views it
 * hands out in exports_, and person-changing commands are refused until that count is back to
 * zero.
 */
#include "colony.h"

#include "actions.h"
#include "chartdata.h"
#include "fileerror.h"

#include <type_traits>
#include <vector>

namespace pymodule {

void TColony::Do(const batch::TCommand& command, bool changesPersons)
{
    // Both locks live inside the try block, so a handler starts with the colony unlocked and the
    // interpreter's lock held again, which raising a Python exception needs.
    try {
        py::gil_scoped_release free;
        std::lock_guard lock(mutex_);
        // Column raises the count under this same mutex, so no view can appear between the check
        // and the run.
        if (changesPersons)
            RefuseWhileExported();
        // Charts share one drawer across colonies, so its lock is needed too, taken after the
        // colony's own.
        if (command.Op == batch::TOp::Pyramid || command.Op == batch::TOp::Chart) {
            std::lock_guard charts(SharedCharts().Lock);
            runner_.Run(std::vector{command});
        } else {
            runner_.Run(std::vector{command});
        }
    } catch (const std::bad_alloc&) {
        RaiseMemoryError();
    } catch (const TKolonFileError& error) {
        // Running out of memory can also arrive as a file error, known only by its message; Python
        // gets a MemoryError for it either way.
        if (error.what() == std::string(OutOfMemoryMessage))
            RaiseMemoryError();
        RaiseFileError(actions::ErrorText(error), command.File, error.Code);
    } catch (const batch::TCommandError& error) {
        RaiseFileError(error.what(), command.File, std::nullopt);
    }
}

void TColony::Tick(const py::handle& years, const py::handle& threads)
{
    batch::TCommand command = CountCommand(batch::TOp::Tick, years);
    const auto budget = static_cast<unsigned>(threads.is_none() ? 0 : OptionOf("threads", threads, 1, 256));
    const uint64_t count = command.Count;
    // Each Run now steps a single year: years=5 makes five runs, and other threads may use the
    // colony between them.
    command.Count = 1;
    for (uint64_t year = 0; year < count; ++year) {
        {
            py::gil_scoped_release free;
            std::lock_guard lock(mutex_);
            RefuseWhileExported();
            runner_.Kolonia.SetThreadBudget(budget);
            runner_.Run(std::vector{command});
        }
        // The interpreter's lock is back here, as the signal check requires.
        if (count > 1 && PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}

py::object TColony::Census() const
{
    const charts::TPyramid pyramid = Read([](const T_KOLONIA& k) { return charts::PyramidOf(k); });
    size_t rows = 0;
    // Ends one past the oldest age present: persons aged 0 and 3 only give 4 rows, with zeros at 1
    // and 2; an empty colony gives none.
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

py::tuple TColony::Rates() const
{
    // The pair holds copies, so the arrays can be filled after the colony is unlocked.
    auto tables = Read([](const T_KOLONIA& k) { return std::pair(k.DeathRate, k.BirthRate); });
    py::array_t<float> death(256), birth(256);
    std::copy(tables.first.begin(), tables.first.end(), death.mutable_data());
    std::copy(tables.second.begin(), tables.second.end(), birth.mutable_data());
    return py::make_tuple(death, birth);
}

void TColony::SetRates(const py::object& death, const py::object& birth)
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
        // Nothing is stored until both tables have passed, so a bad birth table leaves the death
        // rates as they were.
        tables[t] = table;
    }
    py::gil_scoped_release free;
    std::lock_guard lock(mutex_);
    if (tables[0])
        runner_.Kolonia.DeathRate = *tables[0];
    if (tables[1])
        runner_.Kolonia.BirthRate = *tables[1];
}

batch::TRunSettings TColony::Settings(batch::TGenerator generator, uint32_t seed, uint32_t run)
{
    batch::TRunSettings settings;
    settings.Generator = generator;
    settings.Seed = seed;
    settings.Run = run;
    settings.Raise = true;
    settings.KeepSeries = true;
    settings.Drawer = &SharedCharts().Drawer;
    return settings;
}

void TColony::RefuseWhileExported() const
{
    if (exports_.load() != 0)
        throw py::buffer_error("the colony cannot change while arrays of its ages() or sexes() are held: "
                               "delete them, or keep copies (numpy.array(colony.ages()))");
}

// T and `ages` must agree: the view is chosen by the flag, the copy by the type.
template <typename T> py::array TColony::Column(const py::object& self, bool ages)
{
    py::gil_scoped_release free;
    std::lock_guard lock(mutex_);
    const T_KOLONIA& kolonia = runner_.Kolonia;
    const auto count = static_cast<size_t>(kolonia.PeopleList.Count);
    const TPeopleColumns columns = kolonia.PeopleColumns();
    // Making arrays needs the interpreter's lock; waiting for it with mutex_ held cannot deadlock,
    // since the methods here release it before they lock.
    py::gil_scoped_acquire held;
    if (columns.Ages != nullptr) {
        exports_.fetch_add(1);
        py::capsule keeper(new TExport{self, &exports_}, [](void* p) {
            auto* kept = static_cast<TExport*>(p);
            // The count drops before the delete, because letting go of Owner may destroy the
            // colony that holds the counter.
            kept->Exports->fetch_sub(1);
            delete kept;
        });
        py::array view;
        if (ages)
            view = py::array_t<float>({count}, {sizeof(float)}, columns.Ages, keeper);
        else
            view = py::array_t<uint8_t>({count}, {static_cast<py::ssize_t>(columns.SexStride)}, columns.Sexes,
                                        keeper);
        view.attr("setflags")(py::arg("write") = false);
        return view;
    }
    // A copy is not counted in exports_, so the colony may change while it lives; it is made
    // read-only to behave like the view.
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

py::array TColony::Ages(const py::object& self)
{
    return Column<float>(self, true);
}

py::array TColony::Sexes(const py::object& self)
{
    return Column<uint8_t>(self, false);
}

} // namespace pymodule
