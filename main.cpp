// Kolonia: one window with one colony, its clock and its buttons.
#include "Unit1.h"
#include "chartfiles.h"
#include "display.h"
#include "language.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT end the program as closing the window does, with the event loop's own
// shutdown; the handler only wakes the loop through a pipe.
int quitPipe[2] = {-1, -1};

extern "C" void RequestQuit(int)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(quitPipe[1], &byte, 1);
}

void QuitOnTermination(QApplication& application)
{
    if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals then keep their default effect
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, &QApplication::quit);
    struct sigaction action = {};
    action.sa_handler = RequestQuit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

#define KOLONIA_USAGE                                                                                        \
    "Usage: kolonia [--help | --version]\n"                                                                  \
    "  or:  kolonia [--lang ru|en]\n"
constexpr const char* Usage = KOLONIA_USAGE;

constexpr const char* Help = KOLONIA_USAGE
    "Opens Kolonia's window: one colony of persons, which its clock ages by one year every half\n"
    "second, with deaths and births by age tables, drawing the colony's age histogram on every\n"
    "tick. Nine buttons add 500 newborns, give everyone a random age, count the men, the women or\n"
    "everyone, remove age bands, and save or load the colony. Everything random comes from one\n"
    "generator with a fixed start, so the same presses at the same ticks give the same colony.\n"
    "\n"
    "\"Писать\" saves the colony to kolon.txt in the current directory, and \"Читать\" replaces\n"
    "the colony by that file's content. Closing the window ends the program; the colony is not\n"
    "saved. Apart from the options below, the program takes nothing from its command line.\n"
    "\n"
    "F2, or \"Обзор…\" on the picture's context menu (right-click), opens the overview beside the\n"
    "window: the year, the counts of men, women and everyone, the age pyramid and the population\n"
    "over time with each year's births and deaths, redrawn on every tick. Its controls drive the\n"
    "window's clock: \"Пауза\" stops it and \"Продолжить\" starts it again, \"Один шаг\" runs one tick\n"
    "at once, and \"Темп\" sets the pace from half a tick to ten ticks a second (two at first).\n"
    "The window itself does not change while the overview is open. The overview speaks the\n"
    "locale's language, Russian or English; the window's own captions are always Russian.\n"
    "\n"
    "Options:\n"
    "  --lang ru|en   the overview's language; by default the locale's (LANGUAGE, LC_ALL,\n"
    "                 LC_MESSAGES, LANG), Russian when it is neither\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "kolonia-batch runs the window's commands from a script, without the window.\n";

// The command line and the display are settled before anything of Qt exists: --help and
// --version are answered without a display; --lang gives the overview's language (else the
// locale's); anything else on the command line, Qt's own options included, is refused with the
// usage (status 2); and a window with no display to open on is refused with one line that says
// what to do (status 1). Returns true when the program is done.
bool AnswerBeforeQt(int argc, char* argv[], language::TLanguage& chosen, int& status)
{
    if (argc >= 2) {
        const char* text = nullptr;
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
            text = Help;
        else if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)
            text = "kolonia " KOLONIA_VERSION "\n";
        if (text != nullptr) {
            status = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
            return true;
        }
    }
    status = 2;
    chosen = language::OfEnvironment();
    for (int i = 1; i < argc; ++i) {
        const char* value = nullptr;
        if (std::strcmp(argv[i], "--lang") == 0)
            value = i + 1 < argc ? argv[++i] : "";
        else if (std::strncmp(argv[i], "--lang=", 7) == 0)
            value = argv[i] + 7;
        if (value == nullptr) {
            std::fprintf(stderr, "kolonia: unknown argument \"%s\"\n%s", argv[i], Usage);
            return true;
        }
        const std::optional<language::TLanguage> named = language::Named(value);
        if (!named) {
            std::fprintf(stderr, "kolonia: --lang needs ru or en%s%s%s\n%s", *value ? ", not \"" : "", value,
                         *value ? "\"" : "", Usage);
            return true;
        }
        chosen = *named;
    }
    if (const std::string missing = MissingDisplay(); !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        status = 1;
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    language::TLanguage language = language::TLanguage::Russian;
    if (int status = 0; AnswerBeforeQt(argc, argv, language, status))
        return status;
    // Qt takes nothing from the command line either: its own options (-qwindowtitle, -style,
    // -platform, ...) would change the window. Qt is given the program's name alone, and keeps the
    // count and list for the application's life.
    static char fallbackName[] = "kolonia";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
    QApplication application(qtArgc, qtArgv);
    QuitOnTermination(application);
    charts::InstallTranslation(language, charts::TranslationFolders());
    TForm1 Form1;
    Form1.show();
    return application.exec();
}
