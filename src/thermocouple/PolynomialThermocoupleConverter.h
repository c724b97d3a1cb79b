#ifndef DQX_THERMOCOUPLE_POLYNOMIALTHERMOCOUPLECONVERTER_H
#define DQX_THERMOCOUPLE_POLYNOMIALTHERMOCOUPLECONVERTER_H

#include <vector>

#include "thermocouple/ThermocoupleCoefficients.h"
#include "thermocouple/ThermocoupleConverter.h"

namespace dqx {

// A thermocouple type described by polynomials over ranges: forward ones from
// °C to millivolts (or microvolts), inverse ones back. The first range that
// holds the input, in the order the ranges were added, is used.
class PolynomialThermocoupleConverter : public ThermocoupleConverter {
public:
    static constexpr size_t kMaxCoefficients = 15;

    explicit PolynomialThermocoupleConverter(bool microvolts) : microvolts_(microvolts) {}
    // All ranges of one table of coefficients.
    explicit PolynomialThermocoupleConverter(const ThermocoupleTable& table);

    // Raise DQXE_UNKNOWN_ERROR for a range of more than kMaxCoefficients coefficients.
    void AddForwardRange(const PolynomialRange& range);
    void AddInverseRange(const PolynomialRange& range);

    double VoltsToTemp(double volts) const override;
    double TempToVolts(double celsius) const override;

private:
    static void Check(const PolynomialRange& range);
    // c0 + c1 x + ... + c(n-1) x^(n-1).
    static double Polynomial(const PolynomialRange& range, double x);

    bool microvolts_;
    std::vector<PolynomialRange> forward_;
    std::vector<PolynomialRange> inverse_;
};

}  // namespace dqx

#endif
