// The cryptography benchmarks: the key pair and the profile are set up once,
// before any benchmark runs, and removed at the end.

#include <benchmark/benchmark.h>

#include "BenchEnvironment.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!zk::bench::SetUpEnvironment()) {
        zk::bench::TearDownEnvironment();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zk::bench::TearDownEnvironment();
    return 0;
}
