// Started by the crash-handler test: installs the handlers and then fails in
// the way its first argument names, so the test can read the exit code.

#include "sys/sysutils.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace {

int deepen(int depth)
{
    // Far deeper than any stack goes.
    if (depth > 100000000)
        return 0;
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return deepen(depth + 1) + frame[0];
}

// The fault itself is tested, not the report that the undefined-behaviour
// sanitizer would give of it first.
__attribute__((no_sanitize("undefined"))) void writeThroughNull()
{
    // The pointer itself is volatile: a store through a pointer the compiler
    // knows to be null may be left out (gcc does at -O1).
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "unprotected") != 0)
        SysUtils::installCrashHandlers();

    if (std::strcmp(mode, "wait") == 0) {
        std::puts("ready");
        std::fflush(stdout);
        for (;;)
            pause();
    }
    if (std::strcmp(mode, "segv") == 0 || std::strcmp(mode, "unprotected") == 0)
        writeThroughNull();
    if (std::strcmp(mode, "stack") == 0)
        return deepen(0);
    if (std::strcmp(mode, "abort") == 0)
        std::abort();
    if (std::strcmp(mode, "fpe") == 0)
        std::raise(SIGFPE);
    if (std::strcmp(mode, "ill") == 0)
        std::raise(SIGILL);
    if (std::strcmp(mode, "bus") == 0)
        std::raise(SIGBUS);
    if (std::strcmp(mode, "memory") == 0) {
        // Through a pointer, so that the compiler cannot leave the call out.
        void *(*volatile allocate)(std::size_t) = &::operator new;
        void *block = allocate(std::numeric_limits<std::size_t>::max() / 4);
        return block ? 43 : 44;
    }
    if (std::strcmp(mode, "terminate") == 0)
        throw std::runtime_error("nobody catches this");
    return 42;
}
