// kolonia-batch: runs the colony without the window, from a script of the window's commands.
#include "runner.h"
#include "script.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* Usage = "Usage: kolonia-batch [SCRIPT]\n"
                              "       kolonia-batch --help | --version\n";

void PrintHelp()
{
    std::cout << Usage
              << "Runs a Kolonia colony without the window, from the commands in the file SCRIPT, or from\n"
                 "standard input when SCRIPT is omitted or \"-\". The whole script is checked before\n"
                 "anything runs. Exit status: 0 when every command succeeded, 1 when a command failed,\n"
                 "2 when the script or the command line is wrong.\n\n"
              << batch::CommandHelp;
}

// Reads the whole of fd; returns an error message, empty on success.
std::string ReadAll(int fd, std::string& text)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::strerror(errno);
        if (got == 0)
            return {};
        text.append(buffer, static_cast<size_t>(got));
    }
}

int UsageError(const std::string& message)
{
    std::cerr << "kolonia-batch: " << message << '\n' << Usage;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string scriptPath = "-";
    if (argc > 2)
        return UsageError("too many arguments");
    if (argc == 2) {
        const std::string argument = argv[1];
        if (argument == "--help") {
            PrintHelp();
            return std::cout.flush() ? 0 : 1;
        }
        if (argument == "--version") {
            std::cout << "kolonia-batch " KOLONIA_VERSION "\n";
            return std::cout.flush() ? 0 : 1;
        }
        if (argument.size() > 1 && argument[0] == '-')
            return UsageError("unknown option " + argument);
        scriptPath = argument;
    }

    std::string text;
    std::string error;
    if (scriptPath == "-") {
        error = ReadAll(STDIN_FILENO, text);
        if (!error.empty())
            error = "standard input: " + error;
    } else {
        const int fd = ::open(scriptPath.c_str(), O_RDONLY | O_CLOEXEC);
        error = fd < 0 ? std::strerror(errno) : ReadAll(fd, text);
        if (fd >= 0)
            ::close(fd);
        if (!error.empty())
            error = scriptPath + ": " + error;
    }
    if (!error.empty()) {
        std::cerr << "kolonia-batch: " << error << '\n';
        return 2;
    }

    const batch::TScript script = batch::ParseScript(text);
    if (!script.Errors.empty()) {
        for (const batch::TScriptError& scriptError : script.Errors)
            std::cerr << "kolonia-batch: line " << scriptError.Line << ": " << scriptError.Message << '\n';
        return 2;
    }

    batch::TProgressOptions progress;
    progress.Enabled = ::isatty(STDERR_FILENO) == 1;
    batch::TRunner runner(std::cout, std::cerr, progress);
    bool ok = runner.Run(script.Commands);
    if (!std::cout.flush()) {
        std::cerr << "kolonia-batch: cannot write to standard output\n";
        ok = false;
    }
    return ok ? 0 : 1;
}
