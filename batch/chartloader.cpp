#include "chartloader.h"

#include "chartsabi.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

namespace batch {

namespace {

const char* const ModuleName = "kolonia-charts.so";

// The places the module is looked for, in order, for the program at programPath. (An absolute
// folder of the install's replaces the program's.)
std::vector<std::string> ModulePlaces(const std::filesystem::path& programPath)
{
    const std::filesystem::path folder = programPath.parent_path();
    return {(folder / ModuleName).lexically_normal().string(),
            (folder / KOLONIA_CHARTS_DIR_FROM_PROGRAM / ModuleName).lexically_normal().string()};
}

// The loaded module, or why there is none.
struct TModule {
    const KoloniaChartsApi* Api = nullptr;
    std::string Error;
};

TModule Open(const std::string& path)
{
    TModule module;
    // Local binding: the module's symbols (and Qt's) stay out of the way of this program's.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        module.Error = "the chart module cannot be loaded: " + std::string(reason ? reason : path);
        return module;
    }
    const auto entry = reinterpret_cast<KoloniaChartsEntry>(::dlsym(handle, KOLONIA_CHARTS_ENTRY));
    const KoloniaChartsApi* api = entry ? entry() : nullptr;
    if (api == nullptr) {
        module.Error = path + " is no chart module";
    } else if (api->Abi != KOLONIA_CHARTS_ABI || api->TableSize != sizeof(KoloniaChartsApi) ||
               api->PyramidSize != sizeof(charts::TPyramid) ||
               api->PopulationPointSize != sizeof(charts::TPopulationPoint) ||
               api->FanPointSize != sizeof(charts::TFanPoint) ||
               api->StyleSize != sizeof(charts::TChartStyle)) {
        module.Error = "the chart module " + path + " belongs to another version of kolonia-batch";
    } else {
        module.Api = api;
        return module; // kept loaded for the life of the process: Qt does not unload cleanly
    }
    ::dlclose(handle);
    return module;
}

TModule Load()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {nullptr, "the chart module cannot be found: /proc/self/exe: " + error.message()};
    const std::vector<std::string> places = ModulePlaces(program);
    for (const std::string& place : places) {
        struct stat status {};
        if (::stat(place.c_str(), &status) == 0)
            return Open(place);
    }
    std::string looked;
    for (const std::string& place : places)
        looked += (looked.empty() ? "" : " nor ") + place;
    return {nullptr, "the chart module is missing: there is neither " + looked};
}

// The module, loaded once for the whole process; every later chart gets the same answer.
const TModule& Module()
{
    static const TModule module = Load();
    return module;
}

int Keep(void* context, const char* bytes, size_t size)
{
    try {
        static_cast<std::string*>(context)->append(bytes, size);
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

// Held while the module draws: one chart at a time in the process.
std::mutex drawing;

// The reason for a drawing function's status; memory running out is thrown as it is elsewhere.
TResult Outcome(int status)
{
    switch (status) {
    case KOLONIA_CHARTS_OK:
        return {};
    case KOLONIA_CHARTS_NO_MEMORY:
        throw std::bad_alloc();
    default:
        return TResult::Failure("the image writer failed");
    }
}

} // namespace

TChartDrawer::~TChartDrawer()
{
    if (application_ != nullptr) {
        const std::lock_guard lock(drawing);
        api_->CloseApplication(application_);
    }
}

TResult TChartDrawer::Begin()
{
    if (api_ != nullptr)
        return {};
    const TModule& module = Module();
    if (module.Api == nullptr)
        return TResult::Failure(module.Error);
    void* application = nullptr;
    const std::lock_guard lock(drawing);
    if (TResult opened = Outcome(module.Api->OpenApplication(&style_, &application)); !opened)
        return opened;
    api_ = module.Api;
    application_ = application;
    return {};
}

TResult TChartDrawer::Pyramid(charts::TChartFormat format, const charts::TPyramid& pyramid,
                              const std::string& title, std::string& bytes)
{
    bytes.clear();
    if (TResult begun = Begin(); !begun)
        return begun;
    const std::lock_guard lock(drawing);
    return Outcome(api_->Pyramid(static_cast<int>(format), &style_, &pyramid, title.c_str(), Keep, &bytes));
}

TResult TChartDrawer::Population(charts::TChartFormat format,
                                 const std::vector<charts::TPopulationPoint>& points,
                                 const std::string& title, std::string& bytes)
{
    bytes.clear();
    if (TResult begun = Begin(); !begun)
        return begun;
    const std::lock_guard lock(drawing);
    return Outcome(api_->Population(static_cast<int>(format), &style_, points.data(), points.size(),
                                    title.c_str(), Keep, &bytes));
}

TResult TChartDrawer::Fan(charts::TChartFormat format, const charts::TFan& fan, const std::string& title,
                          std::string& bytes)
{
    bytes.clear();
    if (TResult begun = Begin(); !begun)
        return begun;
    const std::lock_guard lock(drawing);
    return Outcome(api_->Fan(static_cast<int>(format), &style_, fan.Runs, fan.Points.data(),
                             fan.Points.size(), title.c_str(), Keep, &bytes));
}

} // namespace batch
