#include "sys/runend.h"

#include <atomic>

namespace {

// A signal handler may set it only if no lock is behind it.
std::atomic<bool> g_marked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the mark is set from a signal handler");

} // namespace

void RunEnd::mark()
{
    g_marked.store(true);
}

bool RunEnd::isMarked()
{
    return g_marked.load();
}
