// Memory a request frees is there for the next one without new pages from the kernel.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/service/memory.h"

namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// What building a large document does: 16 MiB in 32 KiB pages and one 1 MiB buffer, each
// written, then all freed. The page faults it took.
long buildAndFree() {
    const long before = minorFaults();
    std::vector<std::pair<char*, std::size_t>> blocks(512, {nullptr, 32 * 1024});
    blocks.push_back({nullptr, 1024 * 1024});
    for (auto& [block, size] : blocks) {
        block = static_cast<char*>(std::malloc(size));
        std::memset(block, 1, size);
    }
    for (auto& [block, size] : blocks) std::free(block);
    return minorFaults() - before;
}

TEST(KeepFreedMemory, ALargeDocumentBuiltAgainTakesNoNewPages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer has an allocator of its own";
#endif
    service::keepFreedMemory();
    const long first = buildAndFree();
    ASSERT_GT(first, 1000) << "the first build takes its 17 MiB from the kernel";
    long again = 0;
    for (int i = 0; i < 5; ++i) again += buildAndFree();
    EXPECT_LT(again, first / 10) << "later builds reuse what the first one freed";
}

}  // namespace
