// Charts as image files: PNG through Qt's image writer, SVG through Qt SVG's generator. Both give
// the file's bytes, so that the caller writes and reports as with any other file. And the clock's
// picture as a Qt image, for the window to show.
#pragma once

#include "canvas.h"
#include "charts.h"

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QGuiApplication;

namespace charts {

// The chart drawn on white at the given size, as the bytes of a file in the format. Texts need a
// Qt application: see TOffscreenApplication. Empty if the image writer fails.
std::string RenderChart(TChartFormat format, const TDraw& draw, QSize size, const QString& title);

// The folders the translations are looked for in, in order: the program's own (the build puts
// them beside the programs), then the install's share folder, found from the program's folder so
// that an install works under any prefix.
QStringList TranslationFolders();
// Installs into the running application the translation of the charts' and the overview's texts
// into `language`, from the first of folders that holds it (kolonia_en.qm), in place of one this
// installed before. Russian, the texts' own language, needs none. Returns whether the texts now
// read in the language; without a translation file they stay Russian.
bool InstallTranslation(language::TLanguage language, const QStringList& folders);

// The drawing surface as a Qt image, pixel for pixel.
QImage ImageOf(const TCanvas& canvas);

// A Qt application on the offscreen platform, for drawing texts where there is no window: made on
// the first Ensure(), and only when no Qt application exists yet, so that a program that draws no
// chart never pays for one and needs no display.
class TOffscreenApplication {
public:
    TOffscreenApplication();
    ~TOffscreenApplication();
    TOffscreenApplication(const TOffscreenApplication&) = delete;
    TOffscreenApplication& operator=(const TOffscreenApplication&) = delete;

    void Ensure();
    // Whether Ensure made the application, which then belongs to the thread that called it.
    bool Made() const { return application_ != nullptr; }

private:
    int argc_ = 3;
    char* argv_[4];
    std::unique_ptr<QGuiApplication> application_;
};

} // namespace charts
