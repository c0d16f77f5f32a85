#include "platform/service/memory.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <thread>

namespace service {

namespace {
constexpr std::size_t kKept = 64 * 1024 * 1024;
}

void keepFreedMemory() {
    // Setting either disables glibc's own adjustment of both, so both are set.
    mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKept));
    // Each connection has a thread, and glibc would give up to eight heaps per core to them.
    mallopt(M_ARENA_MAX, static_cast<int>(2 * std::max(1u, std::thread::hardware_concurrency())));
}

void releaseFreedMemory() { malloc_trim(kKept); }

}  // namespace service
