// Timing of a benchmark's step: runs it once to warm up, then `iterations` times, and prints
// the mean, the median and the 95th percentile.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/text/format.h"

namespace bench {

inline void report(const std::string& what, int iterations, const std::function<void()>& run) {
    std::vector<double> us;
    for (int i = 0; i <= iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const double elapsed =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (i > 0) us.push_back(elapsed);
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double u : us) sum += u;
    std::cout << what << "\n"
              << "  mean   " << text::formatFixed(sum / us.size(), 1) << " us\n"
              << "  median " << text::formatFixed(us[us.size() / 2], 1) << " us\n"
              << "  p95    " << text::formatFixed(us[std::min(us.size() - 1, us.size() * 95 / 100)], 1) << " us\n";
}

}  // namespace bench
