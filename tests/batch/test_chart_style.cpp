// The charts' style for a whole run of kolonia-batch: their language from the locale or --lang,
// their size from --chart-size and their texts' size from --chart-font, for pyramid, chart and
// --fan alike; the default files stay byte for byte as they were.
#include "batch_test_support.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using batchtest::DecodePng;
using batchtest::ReadFile;
using batchtest::RunTool;
using batchtest::TScratchDir;
using batchtest::TToolRun;

// The locale's variables as a test sets them for the tool it starts, and as they were after it.
class TLocale {
public:
    explicit TLocale(const std::map<std::string, std::string>& set)
    {
        for (const char* name : Names) {
            const char* value = std::getenv(name);
            if (value != nullptr)
                saved_[name] = value;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : set)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~TLocale()
    {
        for (const char* name : Names)
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    TLocale(const TLocale&) = delete;
    TLocale& operator=(const TLocale&) = delete;

private:
    static constexpr const char* Names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::string> saved_;
};

// An SVG file's texts, in order, and the size its root gives itself; empty when it does not parse.
struct TSvg {
    std::vector<std::string> Texts;
    std::set<std::string> FontSizes;
    std::string ViewBox, Width, Height;
};
TSvg ReadSvg(const std::string& file)
{
    TSvg svg;
    QXmlStreamReader xml(QByteArray::fromStdString(file));
    std::string fontSize;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QStringLiteral("svg")) {
            svg.ViewBox = xml.attributes().value("viewBox").toString().toStdString();
            svg.Width = xml.attributes().value("width").toString().toStdString();
            svg.Height = xml.attributes().value("height").toString().toStdString();
        }
        if (xml.attributes().hasAttribute("font-size"))
            fontSize = xml.attributes().value("font-size").toString().toStdString();
        if (xml.name() == QStringLiteral("text")) {
            svg.Texts.push_back(xml.readElementText().toStdString());
            svg.FontSizes.insert(fontSize);
        }
    }
    return xml.hasError() ? TSvg() : svg;
}

bool Holds(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// 500 newborns (264 men, 236 women) in a pyramid, then ten years of them in a chart, as SVG.
const char* const ChartsScript = "birth\npyramid pyramid.svg\ntick 10\nchart chart.svg\n";

struct TTexts {
    std::vector<std::string> Pyramid, Chart, Fan;
};
// The texts each kind of chart shows in a language.
const std::map<std::string, TTexts> TextsOf = {
    {"en",
     {{"Men: 264", "Women: 236", "Age", "Persons"},
      {"Population by year", "Men", "Women", "Total", "Births", "Deaths", "Per step", "Year", "Persons"},
      {"Total by year, runs: 3", "Median", "25–75%", "5–95%", "Year"}}},
    {"ru",
     {{"Мужчины: 264", "Женщины: 236", "Возраст", "Человек"},
      {"Население по годам", "Мужчины", "Женщины", "Всего", "Рождения", "Смерти", "За шаг", "Год", "Человек"},
      {"Всего по годам, прогонов: 3", "Медиана", "25–75 %", "5–95 %", "Год"}}},
};

TEST(ChartStyle, ChartsSpeakTheLocalesLanguageOrLangs)
{
    struct TCase {
        std::map<std::string, std::string> locale;
        std::vector<std::string> arguments;
        const char* language;
    };
    const TCase cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, {}, "en"},
        {{{"LANG", "ru_RU.UTF-8"}}, {}, "ru"},
        {{}, {}, "ru"},
        {{{"LANG", "C"}}, {}, "ru"},
        {{{"LANG", "de_DE.UTF-8"}}, {}, "ru"},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, {}, "ru"},
        {{{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, {}, "en"},
        {{{"LC_ALL", "ru_RU.UTF-8"}, {"LANGUAGE", "en_GB:ru"}}, {}, "en"},
        {{{"LANG", "ru_RU.UTF-8"}}, {"--lang", "en"}, "en"},
        {{{"LANGUAGE", "en"}}, {"--lang=ru"}, "ru"},
    };
    for (const TCase& c : cases) {
        std::string shown;
        for (const auto& [name, value] : c.locale)
            shown += name + "=" + value + " ";
        SCOPED_TRACE(shown + batchtest::Joined(c.arguments));
        TScratchDir dir;
        batchtest::WriteFile(dir / "small.txt", "birth\npyramid p{run}.svg\ntick 5\n");
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--runs", "3", "--jobs", "2", "--fan", "fan.svg", "small.txt"});
        TToolRun fan, charts;
        {
            const TLocale locale(c.locale);
            charts = RunTool(dir.Path(), c.arguments, ChartsScript);
            fan = RunTool(dir.Path(), arguments);
        }
        ASSERT_EQ(charts.Status, 0) << charts.Err;
        ASSERT_EQ(fan.Status, 0) << fan.Err;
        const TTexts& want = TextsOf.at(c.language);
        const TSvg pyramid = ReadSvg(ReadFile(dir / "pyramid.svg"));
        const TSvg chart = ReadSvg(ReadFile(dir / "chart.svg"));
        const TSvg fanChart = ReadSvg(ReadFile(dir / "fan.svg"));
        for (const std::string& text : want.Pyramid)
            EXPECT_TRUE(Holds(pyramid.Texts, text)) << text;
        for (const std::string& text : want.Chart)
            EXPECT_TRUE(Holds(chart.Texts, text)) << text;
        for (const std::string& text : want.Fan)
            EXPECT_TRUE(Holds(fanChart.Texts, text)) << text;
        // The same in the replicates' own charts, drawn on their threads.
        for (const char* file : {"pyramid.svg", "p1.svg", "p3.svg"}) {
            const TSvg svg = ReadSvg(ReadFile(dir / file));
            ASSERT_FALSE(svg.Texts.empty()) << file;
            EXPECT_EQ(svg.Texts.front(), std::string(c.language) == "en"
                                             ? "Age pyramid: year 0, total 500"
                                             : "Возрастная пирамида: год 0, всего 500")
                << file;
        }
    }
}

// Numbers are written as the texts' language writes them: 1,000 in English, 1 000 (a no-break
// space) in Russian.
TEST(ChartStyle, NumbersFollowTheLanguage)
{
    TScratchDir dir;
    const char* const script = "birth 3\npyramid pyramid.svg\n";
    const std::map<std::string, std::string> english{{"LANG", "en_US.UTF-8"}};
    TToolRun run;
    {
        const TLocale locale(english);
        run = RunTool(dir.Path(), {}, script);
    }
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadSvg(ReadFile(dir / "pyramid.svg")).Texts.front(), "Age pyramid: year 0, total 1,500");
    {
        const TLocale locale({});
        run = RunTool(dir.Path(), {}, script);
    }
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadSvg(ReadFile(dir / "pyramid.svg")).Texts.front(),
              "Возрастная пирамида: год 0, всего 1\u00a0500");
}

// Every chart of a run takes --chart-size: PNG in pixels, SVG in its view box and in millimetres
// at 96 pixels an inch, with its texts kept as text. Texts grow with the chart unless
// --chart-font fixes them.
TEST(ChartStyle, SizeAndFontHoldForEveryChartOfTheRun)
{
    struct TCase {
        std::vector<std::string> arguments;
        int width, height;
        std::string mm;                  // the SVG's "width x height"
        std::set<std::string> fontSizes; // of the texts: labels and titles
    };
    const TCase cases[] = {
        {{}, 800, 600, "211.667mm x 158.75mm", {"14", "18"}},
        {{"--chart-size", "1600x1200"}, 1600, 1200, "423.333mm x 317.5mm", {"28", "36"}},
        {{"--chart-size=200x8000"}, 200, 8000, "52.9167mm x 2116.67mm", {"6"}},
        {{"--chart-font", "20"}, 800, 600, "211.667mm x 158.75mm", {"27", "34"}},
        {{"--chart-size", "1600x1200", "--chart-font", "10"},
         1600,
         1200,
         "423.333mm x 317.5mm",
         {"13", "17"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(batchtest::Joined(c.arguments));
        TScratchDir dir;
        batchtest::WriteFile(dir / "small.txt", "birth\ntick 5\npyramid p{run}.png\n");
        std::vector<std::string> fanArguments = c.arguments;
        fanArguments.insert(fanArguments.end(), {"--runs", "2", "--fan", "fan.png", "small.txt"});
        const TToolRun charts =
            RunTool(dir.Path(), c.arguments,
                    "birth\ntick 10\npyramid p.png\nchart c.png\npyramid p.svg\nchart c.svg\n");
        const TToolRun fan = RunTool(dir.Path(), fanArguments);
        ASSERT_EQ(charts.Status, 0) << charts.Err;
        ASSERT_EQ(fan.Status, 0) << fan.Err;
        for (const char* png : {"p.png", "c.png", "fan.png", "p1.png", "p2.png"}) {
            const batchtest::TImage image = DecodePng(ReadFile(dir / png));
            EXPECT_EQ(image.Width, c.width) << png;
            EXPECT_EQ(image.Height, c.height) << png;
        }
        for (const char* file : {"p.svg", "c.svg"}) {
            const TSvg svg = ReadSvg(ReadFile(dir / file));
            EXPECT_EQ(svg.ViewBox, "0 0 " + std::to_string(c.width) + " " + std::to_string(c.height)) << file;
            EXPECT_EQ(svg.Width + " x " + svg.Height, c.mm) << file;
            EXPECT_EQ(svg.FontSizes, c.fontSizes) << file;
            EXPECT_FALSE(svg.Texts.empty()) << file;
        }
    }
}

// Chart options that say what the default says draw the very same files.
TEST(ChartStyle, TheDefaultSpelledOutDrawsTheSameBytes)
{
    TScratchDir plain, spelled;
    const char* const script =
        "birth 2\nrandom-age\ntick 20\npyramid p.png\nchart c.png\npyramid p.svg\nchart c.svg\n";
    const TLocale locale({});
    ASSERT_EQ(RunTool(plain.Path(), {}, script).Status, 0);
    ASSERT_EQ(RunTool(spelled.Path(), {"--chart-size", "800x600", "--lang", "ru"}, script).Status, 0);
    for (const char* file : {"p.png", "c.png", "p.svg", "c.svg"})
        EXPECT_EQ(ReadFile(plain / file), ReadFile(spelled / file)) << file;
}

} // namespace
