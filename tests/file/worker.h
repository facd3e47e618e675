// The file_worker program (file_worker.cpp) as a child process of a test: its input, its output
// (standard error included), and the signals the test sends it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class TWorker {
public:
    // `environment` holds NAME=value entries that replace or join the test's own.
    explicit TWorker(const std::vector<std::string>& args, const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> all{KOLONIA_FILE_WORKER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(environment.begin(), environment.end(), [&](const std::string& given) {
                    return given.compare(0, name.size(), name) == 0;
                }))
                variables.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec.
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        in_ = input[1];
        out_ = output[0];
    }
    ~TWorker()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(in_);
        ::close(out_);
    }
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    pid_t Pid() const { return pid_; }

    // The next line it printed, without its line end; "" once its output has ended.
    std::string ReadLine()
    {
        std::string line;
        char c;
        while (::read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "cannot write to the worker";
    }
    void Signal(int sig) { ::kill(pid_, sig); }

    // The bytes it has written so far, to files and pipes alike; the most there are once it has
    // ended (its counts are gone then).
    uint64_t Written() const
    {
        const std::string proc = "/proc/" + std::to_string(pid_);
        std::ifstream stat(proc + "/stat");
        std::string id, name, state;
        if (stat >> id >> name >> state && state != "Z") {
            std::ifstream io(proc + "/io");
            std::string key;
            uint64_t value = 0;
            while (io >> key >> value)
                if (key == "wchar:")
                    return value;
        }
        return UINT64_MAX;
    }

    // Its wait status, once it has ended.
    int Wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    // How a wait status reads in a failure message.
    static std::string Describe(int status)
    {
        if (WIFEXITED(status))
            return "exit " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status))
            return "killed by signal " + std::to_string(WTERMSIG(status));
        return "status " + std::to_string(status);
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};
