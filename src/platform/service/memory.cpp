#include "platform/service/memory.h"

#include <malloc.h>

#include <cstddef>

namespace service {

namespace {
constexpr std::size_t kKept = 64 * 1024 * 1024;
}

void keepFreedMemory() {
    // Setting either disables glibc's own adjustment of both, so both are set.
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKept));
}

void releaseFreedMemory() { malloc_trim(kKept); }

}  // namespace service
