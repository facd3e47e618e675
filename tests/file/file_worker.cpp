// A separate process for the tests that must kill, stop, confine or limit a save or a load: the
// test starts it, steers it through its standard input and reads what it did from its output.
//
//   file_worker save FILE PERSONS SEED [named] [pause]
//       Builds a colony of PERSONS persons from generator state SEED, prints "ready", saves it to
//       FILE and prints "saved". With "named" the system refuses unnamed files first, as file
//       systems without them do, so the save takes its named temporary. With "pause" the save
//       prints "renaming" and stops itself (SIGSTOP) right before it renames its replacement
//       into place; it goes on once the test sends SIGCONT.
//   file_worker load FILE
//       Prints "waiting" and waits for a line on its input (time for the test to confine or limit
//       it), then replaces a colony of one person by FILE and prints "loaded N" or "failed:
//       MESSAGE, people N".
//   file_worker room
//       Prints "waiting", waits for a line, then prints the memory the process may still take,
//       in bytes.
#include "fileerror.h"
#include "memory.h"
#include "kolonia.h"
#include "random.h"
#include "seccomp_filter.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

bool pauseBeforeRename = false;

void Say(const std::string& line)
{
    std::cout << line << std::endl;
}

} // namespace

// Takes the place of the C library's rename for the save in this process.
extern "C" int rename(const char* from, const char* to) noexcept
{
    if (pauseBeforeRename) {
        Say("renaming");
        ::raise(SIGSTOP);
    }
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

// Makes every open of an unnamed file fail with EOPNOTSUPP, the answer of a file system that has
// none. Returns false where the filter cannot be set.
bool RefuseUnnamedFiles()
{
#if KOLONIA_SECCOMP_FILTERS
    // The low half of openat's flags, on these little-endian machines the first word of args[2].
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FilterArch, 0, 6),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_TMPFILE),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_TMPFILE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (!SetSeccompFilter(program))
        return false;
    // Proof that it holds.
    const int fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EOPNOTSUPP;
#else
    return false;
#endif
}

int Save(const std::string& file, int32_t persons, uint32_t seed, bool named)
{
    T_KOLONIA colony{TRandom(seed)};
    for (int32_t i = 0; i < persons; ++i) {
        auto* person = colony.NewPerson();
        person->Age = static_cast<float>(colony.Random().Next(8000)) / 100.0f;
        person->Int2 = static_cast<int32_t>(colony.Random().Next(1u << 31));
        colony.AddPeople(person);
    }
    if (named && !RefuseUnnamedFiles()) {
        Say("cannot refuse unnamed files here");
        return 3;
    }
    Say("ready");
    colony.SaveToFile(file);
    Say("saved");
    return 0;
}

// Tells the test it may confine or limit this process now, and waits until it has.
void AwaitGo()
{
    Say("waiting");
    std::string line;
    std::getline(std::cin, line);
}

int Load(const std::string& file)
{
    T_KOLONIA colony;
    colony.AddPeople(colony.NewPerson());
    AwaitGo();
    try {
        colony.LoadFromFile(file);
    } catch (const TKolonFileError& error) {
        Say(std::string("failed: ") + error.what() + ", people " + std::to_string(colony.PeopleList.Count));
        return 1;
    }
    Say("loaded " + std::to_string(colony.PeopleList.Count));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "save" && argc >= 5 && argc <= 7) {
            bool named = false;
            for (int i = 5; i < argc; ++i) {
                named = named || std::strcmp(argv[i], "named") == 0;
                pauseBeforeRename = pauseBeforeRename || std::strcmp(argv[i], "pause") == 0;
            }
            return Save(argv[2], static_cast<int32_t>(std::atol(argv[3])),
                        static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), named);
        }
        if (mode == "load" && argc == 3)
            return Load(argv[2]);
        if (mode == "room" && argc == 2) {
            AwaitGo();
            Say(std::to_string(AvailableMemory()));
            return 0;
        }
    } catch (const TKolonFileError& error) {
        Say(std::string("failed: ") + error.what());
        return 1;
    }
    std::cerr << "usage: file_worker save FILE PERSONS SEED [named] [pause] | load FILE | room\n";
    return 2;
}
