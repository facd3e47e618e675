#include "chartloader.h"

#include "chartsabi.h"

#include "sha256.h"
#include "toolfiles.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

namespace batch {

namespace {

const char* const ModuleName = "kolonia-charts.so";
// MFD_EXEC, which older headers lack.
constexpr unsigned MemoryFileExec = 0x0010U;

// The places the module is looked for, in order, for the code in `file` that finds it installed
// at `installed` from its folder. (An absolute folder of the install's replaces the file's.)
std::vector<std::string> ModulePlaces(const std::filesystem::path& file, const std::string& installed)
{
    const std::filesystem::path folder = file.parent_path();
    return {(folder / ModuleName).lexically_normal().string(),
            (folder / installed / ModuleName).lexically_normal().string()};
}

// Set by LookForChartModuleBeside; empty: the program's own places.
struct TPlaces {
    std::string File;
    std::string Installed;
};
TPlaces& OtherPlaces()
{
    static TPlaces places;
    return places;
}

// The loaded module, or why there is none.
struct TModule {
    const KoloniaChartsApi* Api = nullptr;
    std::string Error;
};

std::string Damaged(const std::string& path)
{
    return "the chart module " + path + " is damaged or not this version's; reinstall Kolonia";
}

// The module's bytes from fd when they are the module the build made; false for anything else.
// Read, not mapped, so that a file cut short while it is read gives a short read, not a signal.
bool ReadChecked(int fd, std::string& bytes)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<uint64_t>(status.st_size) != ChartModuleSize)
        return false;
    bytes.resize(ChartModuleSize);
    for (size_t have = 0; have < bytes.size();) {
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
    }
    return Sha256Hex(bytes) == ChartModuleSha256;
}

// The checked bytes in a sealed file in memory, which nobody can change or cut; -1 with errno
// set when the system has none.
int SealedCopy(const std::string& bytes)
{
    constexpr unsigned Flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    // Asked for as executable where the system tells memory files apart by that.
    int fd = static_cast<int>(::syscall(SYS_memfd_create, ModuleName, Flags | MemoryFileExec));
    if (fd < 0 && errno == EINVAL)
        fd = static_cast<int>(::syscall(SYS_memfd_create, ModuleName, Flags));
    if (fd < 0)
        return -1;
    if (!WriteAll(fd, bytes.data(), bytes.size()) ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

TModule Open(const std::string& path, int fd)
{
    TModule module;
    std::string bytes;
    const bool sound = fd >= 0 && ReadChecked(fd, bytes);
    if (fd >= 0)
        ::close(fd);
    if (!sound) {
        module.Error = Damaged(path);
        return module;
    }
    const int copy = SealedCopy(bytes);
    if (copy < 0) {
        module.Error = "the chart module cannot be loaded: " + path + ": " + std::strerror(errno);
        return module;
    }
    const std::string copyPath = "/proc/self/fd/" + std::to_string(copy);
    // Local binding: the module's symbols (and Qt's) stay out of the way of this program's.
    void* handle = ::dlopen(copyPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(copy); // the mapping keeps what it needs
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        std::string text = reason ? reason : copyPath;
        if (text.compare(0, copyPath.size(), copyPath) == 0)
            text.replace(0, copyPath.size(), path);
        module.Error = "the chart module cannot be loaded: " + text;
        return module;
    }
    const auto entry = reinterpret_cast<KoloniaChartsEntry>(::dlsym(handle, KOLONIA_CHARTS_ENTRY));
    const KoloniaChartsApi* api = entry ? entry(path.c_str()) : nullptr;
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
    std::vector<std::string> places;
    if (const TPlaces& other = OtherPlaces(); !other.File.empty()) {
        places = ModulePlaces(other.File, other.Installed);
    } else {
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            return {nullptr, "the chart module cannot be found: /proc/self/exe: " + error.message()};
        places = ModulePlaces(program, KOLONIA_CHARTS_DIR_FROM_PROGRAM);
    }
    for (const std::string& place : places) {
        // Without waiting: a pipe of that name opens at once, and is then refused.
        const int fd = ::open(place.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
            continue;
        return Open(place, fd);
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

void LookForChartModuleBeside(const std::string& file, const std::string& installed)
{
    OtherPlaces() = {file, installed};
}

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
