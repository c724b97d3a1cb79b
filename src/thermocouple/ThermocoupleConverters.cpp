/*
 * Builds one PolynomialThermocoupleConverter per entry of kThermocoupleTables, exactly once even
 * when several threads race on first use. It returns converters by type code. HotJunctionKelvin
 * combines such a converter's forward and inverse conversions to give a kelvin result.
 */
#include "thermocouple/ThermocoupleConverters.h"

#include <memory>
#include <mutex>
#include <vector>

#include "api/TevorakM.h"
#include "thermocouple/PolynomialThermocoupleConverter.h"
#include "thermocouple/ThermocoupleCoefficients.h"

namespace dqx {

namespace {
constexpr double kZeroCelsiusInKelvin = 273.15;

using ConverterSet = std::vector<std::unique_ptr<PolynomialThermocoupleConverter>>;

// Built once and never freed: a conversion running while the process exits
// must still find its tables.
const ConverterSet& Converters() {
    static std::once_flag built;
    static const ConverterSet* converters = nullptr;
    std::call_once(built, [] {
        auto set = new ConverterSet();
        for (const ThermocoupleTable& table : kThermocoupleTables)
            set->push_back(std::make_unique<PolynomialThermocoupleConverter>(table));
        converters = set;
    });
    return *converters;
}
}  // namespace

const ThermocoupleConverter& ThermocoupleConverters::For(int code) {
    const ConverterSet& set = Converters();
    for (size_t i = 0; i < set.size(); ++i)
        if (kThermocoupleTables[i].code == code) return *set[i];
    throw static_cast<int>(DQXE_INVALID_VALUE);
}

double ThermocoupleConverters::HotJunctionKelvin(int code, double volts,
                                                 double coldJunctionKelvin) {
    const ThermocoupleConverter& converter = For(code);
    // Cold-junction compensation: a cold junction at 298.15 K (25 °C) is converted to its EMF, and
    // that EMF is added to the measured voltage before inverting. Either step may throw its
    // out-of-range code.
    const double coldJunctionVolts =
        converter.TempToVolts(coldJunctionKelvin - kZeroCelsiusInKelvin);
    return converter.VoltsToTemp(volts + coldJunctionVolts) + kZeroCelsiusInKelvin;
}

}  // namespace dqx
