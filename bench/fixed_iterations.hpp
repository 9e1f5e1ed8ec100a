#pragma once
// make bench counts each benchmark's instructions under callgrind by running
// it twice, once with VOREL_BENCH_ITERATIONS=1 and once with 2, and taking
// the difference: start-up and set-up cancel out and one iteration is left.
// Without the variable, Google Benchmark picks the iterations as usual.
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace vorel_bench {

inline void fixed_iterations(benchmark::internal::Benchmark* b) {
    if (const char* text = std::getenv("VOREL_BENCH_ITERATIONS"); text != nullptr) {
        const long long count = std::strtoll(text, nullptr, 10);
        if (count > 0) b->Iterations(static_cast<benchmark::IterationCount>(count));
    }
}

}  // namespace vorel_bench
