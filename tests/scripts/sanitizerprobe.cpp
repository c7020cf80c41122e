// Started by the sanitizer options' test: makes the one fault its argument
// names, so the test can read whether the sanitized suite's options catch it.

#include <cstddef>
#include <cstring>

namespace {

struct Flags
{
    int count;
    bool on;
};

// Reached through volatile pointers, so that nothing is folded away.
Flags *volatile kept = nullptr;

int readUninitialisedBool()
{
    kept = new Flags; // default-initialised: neither member is set
    const int result = kept->on ? 1 : 0;
    delete kept;
    return result;
}

int readFreedAfter(std::size_t megabytes)
{
    char *volatile freed = new char[64];
    freed[0] = 1;
    delete[] freed;
    const std::size_t chunk = 1024 * 1024;
    for (std::size_t i = 0; i < megabytes; ++i) {
        char *volatile block = new char[chunk];
        block[0] = 0;
        delete[] block;
    }
    return freed[0];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    if (std::strcmp(argv[1], "uninitialised-bool") == 0)
        return readUninitialisedBool();
    if (std::strcmp(argv[1], "freed-16mb-earlier") == 0)
        return readFreedAfter(16);
    return 2;
}
