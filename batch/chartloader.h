// The charts of `pyramid`, `chart` and `--fan`, drawn by the chart module (common/chartsabi.h), which
// this process loads on the first chart it draws. A script without charts never loads Qt.
//
// The module is looked for only beside the program (as the build folder holds it) and at the
// installed place relative to the program's folder (KOLONIA_CHARTS_DIR below the prefix), both
// found from /proc/self/exe: never along LD_LIBRARY_PATH or in the current folder, where anyone
// could have put a file of that name.
//
// Only the module this program was built with is loaded: a regular file of the size and SHA-256
// the build recorded. Anything else there (a copy cut short, a pipe, a folder, another version)
// fails the chart with one line, never with a signal or a wait. The bytes checked are the bytes
// loaded: they are read once, into memory of the process's own, and loaded from there.
#pragma once

#include "chartdata.h"
#include "result.h"

#include <cstdint>
#include <string>
#include <vector>

struct KoloniaChartsApi;

namespace batch {

// Where the module is looked for when the code that draws is not the program's own but a module
// another program loaded (the Python module): beside that module's file, then at `installed`, a
// folder relative to that file's. Called before the first chart; the process keeps the places.
void LookForChartModuleBeside(const std::string& file, const std::string& installed);

// The size and SHA-256 (hexadecimal) of the chart module the build made; the build writes them.
extern const uint64_t ChartModuleSize;
extern const char* const ChartModuleSha256;

// Draws charts in a style into the bytes of their files. The module is loaded and the Qt
// application made on the first chart; the application lives as long as this object, the module
// as the process.
class TChartDrawer {
public:
    explicit TChartDrawer(const charts::TChartStyle& style = {}) : style_(style) {}
    ~TChartDrawer();
    TChartDrawer(const TChartDrawer&) = delete;
    TChartDrawer& operator=(const TChartDrawer&) = delete;

    // Each gives the file's bytes in `bytes`, or fails when the module is missing or broken or
    // the image writer fails. Throws std::bad_alloc when memory runs out.
    TResult Pyramid(charts::TChartFormat format, const charts::TPyramid& pyramid, const std::string& title,
                    std::string& bytes);
    TResult Population(charts::TChartFormat format, const std::vector<charts::TPopulationPoint>& points,
                       const std::string& title, std::string& bytes);
    TResult Fan(charts::TChartFormat format, const charts::TFan& fan, const std::string& title,
                std::string& bytes);

    // Loads the module and makes the Qt application now, or says why it cannot be. Qt wants its
    // application on one thread for the life of the process: a drawer that begins on the main
    // thread before the replicates' threads start lends its application to every drawer they
    // make, which then make none of their own. Charts are drawn one at a time in the process.
    TResult Begin();

private:
    charts::TChartStyle style_;
    const KoloniaChartsApi* api_ = nullptr;
    void* application_ = nullptr;
};

} // namespace batch
