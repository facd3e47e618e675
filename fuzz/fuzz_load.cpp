// libFuzzer target: any bytes loaded as a colony file (see load_check.h for what must hold).
#include "load_check.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string problem = loadcheck::Check({reinterpret_cast<const char*>(data), size});
    if (!problem.empty()) {
        std::fprintf(stderr, "load check: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
