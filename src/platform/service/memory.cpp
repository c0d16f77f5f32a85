#include "platform/service/memory.h"

#include <malloc.h>

namespace service {

void keepFreedMemory() {
    // Setting either disables glibc's own adjustment of both, so both are set.
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace service
