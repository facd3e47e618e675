// Kolonia: one window with one colony, its clock and its buttons.
#include "Unit1.h"
#include "display.h"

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

constexpr const char* Usage = "Usage: kolonia [--help | --version]\n";

constexpr const char* Help =
    "Usage: kolonia [--help | --version]\n"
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
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "kolonia-batch runs the window's commands from a script, without the window.\n";

// The command line and the display are settled before anything of Qt exists: --help and
// --version need no display, anything else on the command line is refused with the usage
// (status 2), and a window with no display to open on is refused with one line that says what to
// do (status 1). Returns true when the program is done.
bool AnswerBeforeQt(int argc, char* argv[], int& status)
{
    if (argc >= 2) {
        const char* text = nullptr;
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
            text = Help;
        else if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)
            text = "kolonia " KOLONIA_VERSION "\n";
        if (text == nullptr) {
            std::fprintf(stderr, "kolonia: unknown argument \"%s\"\n%s", argv[1], Usage);
            status = 2;
            return true;
        }
        status = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
        return true;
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
    if (int status = 0; AnswerBeforeQt(argc, argv, status))
        return status;
    // Apart from those, the program takes nothing from its command line, and neither does Qt: its
    // own options (-qwindowtitle, -style, -platform, ...) would change the window. Qt is given the
    // program's name alone, and keeps the count and list for the application's life.
    static char fallbackName[] = "kolonia";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
    QApplication application(qtArgc, qtArgv);
    QuitOnTermination(application);
    TForm1 Form1;
    Form1.show();
    return application.exec();
}
