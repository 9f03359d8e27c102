// Flattening a description that a device made wide: 1,000 to 100,000
// distinct elements (about 1 MB at the top). The cost must grow linearly
// with the elements; a flattening that searched its map once per element
// spent over half a minute on the widest one.
// Run: build/bench/xml_flatten_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "net/xml_flatten.h"

namespace {

std::string wide_description(int elements) {
    std::string text = "<root><device><friendlyName>Lab camera</friendlyName>";
    for (int i = 0; i < elements; ++i) {
        char element[16];
        std::snprintf(element, sizeof element, "<w%06d/>", i);
        text += element;
    }
    return text + "</device></root>";
}

void BM_FlattenWideDescription(benchmark::State& state) {
    const std::string document = wide_description(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        quorvel::net::FlattenResult result = quorvel::net::flatten_xml(document);
        if (!result.map) state.SkipWithError(result.error.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FlattenWideDescription)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
