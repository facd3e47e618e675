// Kolonia: one window with one colony, its clock and its buttons.
#include "Unit1.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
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

} // namespace

int main(int argc, char* argv[])
{
    // The program takes nothing from its command line, and neither does Qt: its own options
    // (-qwindowtitle, -style, -platform, ...) would change the window. Qt is given the program's
    // name alone, and keeps the count and list for the application's life.
    static char fallbackName[] = "kolonia";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
    QApplication application(qtArgc, qtArgv);
    QuitOnTermination(application);
    TForm1 Form1;
    Form1.show();
    return application.exec();
}
