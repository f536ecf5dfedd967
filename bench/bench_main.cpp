// SPDX-License-Identifier: MIT
// The benchmark program's own main. It must be defined here: the module
// exports a function named main too, and a main taken from a library could
// resolve to the module's.
#include <benchmark/benchmark.h>

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
