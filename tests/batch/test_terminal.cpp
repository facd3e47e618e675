// kolonia-batch with a terminal on one of its output streams: the progress line of a long tick
// command goes to standard error, and only when standard error itself is a terminal. And with a
// terminal on standard input and no script: one line says how the typed script ends.
#include "batch_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct TTerminalRun {
    int Status = -1;      // exit status; -1 when the tool did not exit normally
    std::string Terminal; // what the tool wrote to the terminal
    std::string File;     // what it wrote to the other stream, a file
};

// Runs kolonia-batch on a script in `folder` with `onTerminal` (standard output or standard error)
// on a pseudo-terminal and the other output stream in a file.
TTerminalRun RunWithTerminal(const batchtest::TScratchDir& folder, const std::string& script, int onTerminal)
{
    TTerminalRun run;
    batchtest::WriteFile(folder / "script.txt", script);
    const std::string filePath = folder / "stream.txt";
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const int file = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nothing = ::open("/dev/null", O_RDONLY);
        const int other = onTerminal == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO;
        if (file < 0 || nothing < 0 || ::chdir(folder.Path().c_str()) != 0 ||
            ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(slave, onTerminal) < 0 || ::dup2(file, other) < 0)
            std::_Exit(125);
        ::close(master);
        ::execl(KOLONIA_BATCH_PATH, "kolonia-batch", "script.txt", static_cast<char*>(nullptr));
        std::_Exit(126);
    }
    ::close(slave);
    // The terminal is read while the tool runs, so that it never waits for room to write. Once the
    // tool has ended and the terminal is drained, reading fails (EIO).
    char buffer[4096];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 120000) <= 0)
            break;
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0 && errno != EINTR)
            break;
        if (got > 0)
            run.Terminal.append(buffer, static_cast<size_t>(got));
    }
    ::close(master);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.Status = WEXITSTATUS(status);
    run.File = batchtest::ReadFile(filePath);
    return run;
}

// A script that keeps the tool busy for about three seconds on this machine and in this build,
// long enough for the progress line, which waits a second before it shows: ticks of an empty
// colony, as many as the time a few thousand of them take says. (Were it too short, the line
// would be missing where it belongs.) The year it prints last is the number of ticks.
struct TLongScript {
    std::string Text;
    std::string Year;
};
TLongScript LongScript()
{
    constexpr int Trial = 5000;
    batchtest::TScratchDir dir;
    const auto start = std::chrono::steady_clock::now();
    batchtest::RunTool(dir.Path(), {}, "tick " + std::to_string(Trial) + "\n");
    const double each =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / Trial;
    const auto ticks = std::max<uint64_t>(Trial, static_cast<uint64_t>(3.0 / each));
    return {"tick " + std::to_string(ticks) + "\nyear\n", std::to_string(ticks)};
}

TEST(ProgressLine, NotShownWhenOnlyStandardOutputIsATerminal)
{
    batchtest::TScratchDir dir;
    const TLongScript script = LongScript();
    const TTerminalRun run = RunWithTerminal(dir, script.Text, STDOUT_FILENO);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Terminal, script.Year + "\r\n"); // the terminal turns each line end into CR LF
    EXPECT_EQ(run.File, "") << "standard error is a file";
}

TEST(ProgressLine, ShownWhenStandardErrorIsATerminal)
{
    batchtest::TScratchDir dir;
    TLongScript script = LongScript();
    // What a run costs besides its ticks (start, exit, and under the sanitizers the leak check),
    // measured on this machine now: only a run that lasted well over that and the second's wait
    // must have shown the line.
    const auto timed = [&](const std::string& text) {
        const auto start = std::chrono::steady_clock::now();
        TTerminalRun run = RunWithTerminal(dir, text, STDERR_FILENO);
        return std::pair(run,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    const double overhead = timed("year\n").second;
    // On a busy machine the trial may have run slower than the run itself, which then ends before
    // its line is due. Such a run is made again with more ticks.
    for (int attempt = 0;; ++attempt) {
        const auto [run, seconds] = timed(script.Text);
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.File, script.Year + "\n");
        const bool shown = run.Terminal.find("\rkolonia-batch: ") != std::string::npos;
        if (!shown && seconds < 1.5 + 2 * overhead && attempt < 4) {
            const uint64_t ticks = std::stoull(script.Year) * 4;
            script = {"tick " + std::to_string(ticks) + "\nyear\n", std::to_string(ticks)};
            continue;
        }
        // The line is rewritten in place, and cleared at the end.
        EXPECT_TRUE(shown) << run.Terminal << " (a run of " << seconds << " s; one without ticks takes "
                           << overhead << " s)";
        break;
    }
}

// kolonia-batch with standard input on a terminal and the given arguments: typed is what the
// user types there, standard output and standard error go to files.
struct TTypedRun {
    int Status = -1;
    std::string Out, Err;
};
TTypedRun RunTyping(const batchtest::TScratchDir& folder, const std::vector<std::string>& arguments,
                    const std::string& typed)
{
    TTypedRun run;
    const std::string outPath = folder / "out.txt", errPath = folder / "err.txt";
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return run;
    }
    batchtest::TToolArgv argv(arguments);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::chdir(folder.Path().c_str()) != 0 || ::dup2(slave, STDIN_FILENO) < 0 ||
            ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
            std::_Exit(125);
        ::close(master);
        ::execv(argv.Get()[0], argv.Get());
        std::_Exit(126);
    }
    ::close(slave);
    // The terminal's line discipline holds the lines until the tool reads them; Ctrl-D at the
    // start of a line is the end of the input.
    if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        ADD_FAILURE() << "write: " << std::strerror(errno);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.Status = WEXITSTATUS(status);
    ::close(master);
    run.Out = batchtest::ReadFile(outPath);
    run.Err = batchtest::ReadFile(errPath);
    return run;
}

TEST(TypedScript, ATerminalWithoutAScriptIsToldHowToEndIt)
{
    const std::string notice = "kolonia-batch: reading the script from standard input; end it with Ctrl-D\n";
    struct TCase {
        std::vector<std::string> arguments;
        std::string err;
    };
    const TCase cases[] = {
        {{}, notice},
        {{"-"}, notice},
        {{"--seed", "5", "--"}, notice},
        {{"script.txt"}, ""}, // a script of its own: the terminal is not read
    };
    for (const TCase& c : cases) {
        batchtest::TScratchDir dir;
        batchtest::WriteFile(dir / "script.txt", "birth\ntotal\n");
        const TTypedRun run = RunTyping(dir, c.arguments, "birth\ntotal\n\x04");
        SCOPED_TRACE(batchtest::Joined(c.arguments));
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out, "500\n");
        EXPECT_EQ(run.Err, c.err);
    }
}

} // namespace
