// The cost of one thermocouple conversion through the exported call (cold
// junction to volts, then volts to temperature), per type, and of the inverse
// polynomial alone.
#include <benchmark/benchmark.h>

#include "api/TevorakM.h"
#include "thermocouple/ThermocoupleConverters.h"

namespace {

void BM_TCVoltsToTemp(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    double kelvin = 0;
    unsigned step = 0;
    for (auto _ : state) {
        // A new input each time, within every type's range (2 to 3 mV).
        const double volts = 0.002 + (step++ % 1000) * 1e-6;
        if (DQX_TCVoltsToTemp(type, volts, 298.15, &kelvin) != DQXE_SUCCESS) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(kelvin);
    }
}
BENCHMARK(BM_TCVoltsToTemp)
    ->Arg(DQX_TC_TYPE_B)
    ->Arg(DQX_TC_TYPE_K)
    ->Arg(DQX_TC_TYPE_T)
    ->Arg(DQX_TC_TYPE_MICROVOLT);

void BM_InversePolynomialOnly(benchmark::State& state) {
    const dqx::ThermocoupleConverter& converter = dqx::ThermocoupleConverters::For(DQX_TC_TYPE_K);
    unsigned step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(converter.VoltsToTemp(0.002 + (step++ % 1000) * 1e-6));
}
BENCHMARK(BM_InversePolynomialOnly);

}  // namespace

BENCHMARK_MAIN();
