// Where kolonia-batch and its chart module meet. The charts need Qt, and loading Qt costs a
// process several milliseconds at start and a display platform; so the tool is not linked with
// them, and loads the module (kolonia-charts.so) only when a script draws its first chart.
//
// The module exports one C function, kolonia_charts_api, which is told the module's file and returns
// a table of entry points.
// Nothing crosses it but plain structs, pointers and counts: no C++ object changes hands, and no
// exception leaves the module. The table says which build of these declarations it was made
// with, so that the tool refuses a module from another version instead of misreading its data.
#pragma once

#include "chartdata.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

extern "C" {

// Raised whenever the table or a struct it passes changes.
#define KOLONIA_CHARTS_ABI 3
#define KOLONIA_CHARTS_ENTRY "kolonia_charts_api"

enum KoloniaChartsStatus {
    KOLONIA_CHARTS_OK = 0,
    KOLONIA_CHARTS_WRITER_FAILED = 1, // the image writer or SVG generator made nothing
    KOLONIA_CHARTS_NO_MEMORY = 2,
};

// Takes a file's bytes from the module; returns 0, or nonzero when it could not keep them (memory
// ran out), which the drawing function then returns as KOLONIA_CHARTS_NO_MEMORY.
typedef int (*KoloniaChartsSink)(void* context, const char* bytes, size_t size);

struct KoloniaChartsApi {
    uint32_t Abi;                 // KOLONIA_CHARTS_ABI of the module's build
    uint32_t TableSize;           // sizeof(KoloniaChartsApi) there
    uint32_t PyramidSize;         // sizeof(charts::TPyramid) there
    uint32_t PopulationPointSize; // sizeof(charts::TPopulationPoint) there
    uint32_t FanPointSize;        // sizeof(charts::TFanPoint) there
    uint32_t StyleSize;           // sizeof(charts::TChartStyle) there

    // Texts need a Qt application. OpenApplication makes one on the offscreen platform, unless the
    // process has one already, installs into the one it makes the translation of the style's
    // language (the texts stay Russian when there is none), and gives a handle for
    // CloseApplication, which ends what it made. An application the process had already keeps
    // its language: every chart drawn while it lives speaks that.
    int (*OpenApplication)(const charts::TChartStyle* style, void** application);
    void (*CloseApplication)(void* application);

    // Each draws its chart on white at the style's size and with its texts' size, and hands the
    // file's bytes to the sink. format is a charts::TChartFormat; title is UTF-8 (the SVG file's
    // title).
    int (*Pyramid)(int format, const charts::TChartStyle* style, const charts::TPyramid* pyramid,
                   const char* title, KoloniaChartsSink sink, void* context);
    int (*Population)(int format, const charts::TChartStyle* style, const charts::TPopulationPoint* points,
                      size_t count, const char* title, KoloniaChartsSink sink, void* context);
    int (*Fan)(int format, const charts::TChartStyle* style, size_t runs, const charts::TFanPoint* points,
               size_t count, const char* title, KoloniaChartsSink sink, void* context);
};

// The tool loads the module from a sealed copy of the bytes it checked, so the module cannot learn
// from the loader where its file lies: the entry is told, as the file the copy was made of.
typedef const KoloniaChartsApi* (*KoloniaChartsEntry)(const char* moduleFile);

} // extern "C"

// What the table passes by pointer is plain data, laid out alike by both sides' compiler.
static_assert(std::is_standard_layout_v<charts::TPyramid> && std::is_trivially_copyable_v<charts::TPyramid>);
static_assert(std::is_standard_layout_v<charts::TPopulationPoint> &&
              std::is_trivially_copyable_v<charts::TPopulationPoint>);
static_assert(std::is_standard_layout_v<charts::TFanPoint> &&
              std::is_trivially_copyable_v<charts::TFanPoint>);
static_assert(std::is_standard_layout_v<charts::TChartStyle> &&
              std::is_trivially_copyable_v<charts::TChartStyle>);
