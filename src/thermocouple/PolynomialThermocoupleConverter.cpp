/*
 * Holds one thermocouple type as two lists of polynomial ranges, forward (°C to EMF) and inverse
 * (EMF to °C), and Check tests each range as it is added. A conversion first scales between volts
 * and the table's unit. It then scans its list front to back for the first range whose inclusive
 * bounds hold the input, evaluates that polynomial, and throws the error code as an int if no
 * range matches.
 */
#include "thermocouple/PolynomialThermocoupleConverter.h"

#include <cmath>

#include "api/TevorakM.h"

namespace dqx {

PolynomialThermocoupleConverter::PolynomialThermocoupleConverter(const ThermocoupleTable& table)
    : microvolts_(table.microvolts) {
    for (size_t i = 0; i < table.forwardCount; ++i) AddForwardRange(table.forward[i]);
    for (size_t i = 0; i < table.inverseCount; ++i) AddInverseRange(table.inverse[i]);
}

void PolynomialThermocoupleConverter::Check(const PolynomialRange& range) {
    // A count of 0 with a null pointer passes, and evaluates to 0. The bounds are not checked, so
    // a range with lower greater than upper is accepted and matches nothing.
    if (range.count > kMaxCoefficients || (range.count > 0 && range.coefficients == nullptr))
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
}

void PolynomialThermocoupleConverter::AddForwardRange(const PolynomialRange& range) {
    Check(range);
    forward_.push_back(range);
}

void PolynomialThermocoupleConverter::AddInverseRange(const PolynomialRange& range) {
    Check(range);
    inverse_.push_back(range);
}

double PolynomialThermocoupleConverter::Polynomial(const PolynomialRange& range, double x) {
    double sum = 0;
    // Horner's rule from the top coefficient down. For {1, 2, 3} at x = 2, the sum goes 3, then 8,
    // then 17, which equals 1 + 2·2 + 3·4.
    for (size_t k = range.count; k > 0; --k) sum = sum * x + range.coefficients[k - 1];
    return sum;
}

double PolynomialThermocoupleConverter::VoltsToTemp(double volts) const {
    // For example, 0.005 V becomes 5 mV, or 5000 µV for a microvolt table.
    const double x = volts * (microvolts_ ? 1e6 : 1e3);
    // A NaN lies in no range.
    for (const PolynomialRange& range : inverse_)
        if (range.lower <= x && x <= range.upper) return Polynomial(range, x);
    throw static_cast<int>(DQXE_TC_VOLTAGE_OUT_OF_RANGE);
}

double PolynomialThermocoupleConverter::TempToVolts(double celsius) const {
    for (const PolynomialRange& range : forward_) {
        if (!(range.lower <= celsius && celsius <= range.upper)) continue;
        double emf = Polynomial(range, celsius);
        if (range.exponential) {
            const double d = celsius - range.a2;
            emf += range.a0 * std::exp(range.a1 * d * d);
        }
        return emf / (microvolts_ ? 1e6 : 1e3);
    }
    throw static_cast<int>(DQXE_TC_TEMPERATURE_OUT_OF_RANGE);
}

}  // namespace dqx
