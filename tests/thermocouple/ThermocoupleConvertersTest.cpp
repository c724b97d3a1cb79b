// Thermocouple conversions against the published reference tables: every
// type's forward polynomials at several temperatures per range, the inverse
// ones at the same points, and the exported call with cold junctions away
// from 0 °C. A mistyped coefficient shows up here and nowhere else.
#include "thermocouple/ThermocoupleConverters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "api/TevorakM.h"
#include "support/Raised.h"
#include "thermocouple/PolynomialThermocoupleConverter.h"
#include "thermocouple/ThermocoupleCoefficients.h"
#include "thermocouple/ThermocoupleReferencePoints.h"

namespace dqx {
namespace {

using test::kTcInverseAccuracy;
using test::kTcReferencePoints;

using test::Raised;

// The stated accuracy of the first inverse range of the type holding mV, or
// a negative number when none does.
double InverseAccuracy(int code, double millivolts) {
    for (const auto& range : kTcInverseAccuracy)
        if (range.code == code && range.lowerMv <= millivolts && millivolts <= range.upperMv)
            return range.maxErrorC;
    return -1;
}

// dE/dt in mV per °C, from the forward functions; one-sided at the ends of
// the type's range.
double SeebeckMvPerC(const ThermocoupleConverter& converter, double celsius) {
    const double h = 0.01;
    auto mv = [&converter](double t) { return converter.TempToVolts(t) * 1000; };
    try {
        return (mv(celsius + h) - mv(celsius - h)) / (2 * h);
    } catch (int) {
    }
    try {
        return (mv(celsius + 2 * h) - mv(celsius)) / (2 * h);
    } catch (int) {
    }
    return (mv(celsius) - mv(celsius - 2 * h)) / (2 * h);
}

TEST(Thermocouples, ForwardFunctionsMatchTheReferenceTables) {
    for (const auto& point : kTcReferencePoints) {
        const ThermocoupleConverter& converter = ThermocoupleConverters::For(point.code);
        // The tables print three decimals of a millivolt.
        EXPECT_NEAR(converter.TempToVolts(point.celsius) * 1000, point.millivolts, 0.0006)
            << "type " << point.code << " at " << point.celsius << " °C";
    }
}

TEST(Thermocouples, InverseFunctionsMatchTheReferenceTablesWithinTheirStatedAccuracy) {
    int checked = 0;
    for (const auto& point : kTcReferencePoints) {
        const double accuracy = InverseAccuracy(point.code, point.millivolts);
        if (accuracy < 0) continue;  // below or above every inverse range
        const ThermocoupleConverter& converter = ThermocoupleConverters::For(point.code);
        // The table's rounding (half a microvolt) seen as a temperature.
        const double rounding = 0.0005 / SeebeckMvPerC(converter, point.celsius);
        EXPECT_NEAR(converter.VoltsToTemp(point.millivolts / 1000), point.celsius,
                    accuracy + rounding + 0.001)
            << "type " << point.code << " at " << point.millivolts << " mV";
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

// Through the exported call: a hot junction at one reference temperature
// seen from a cold junction at another.
TEST(Thermocouples, ColdJunctionCompensationThroughTheExportedCall) {
    int checked = 0;
    for (const auto& cold : kTcReferencePoints) {
        if (cold.celsius < -40 || cold.celsius > 100) continue;
        for (const auto& hot : kTcReferencePoints) {
            if (hot.code != cold.code || hot.celsius == cold.celsius) continue;
            const double accuracy = InverseAccuracy(hot.code, hot.millivolts);
            // A table value on the last microvolt of the type's inverse ranges may
            // fall outside them once the cold junction's exact EMF is added.
            if (accuracy < 0 || InverseAccuracy(hot.code, hot.millivolts - 0.002) < 0 ||
                InverseAccuracy(hot.code, hot.millivolts + 0.002) < 0)
                continue;
            const ThermocoupleConverter& converter = ThermocoupleConverters::For(hot.code);
            const double rounding = 0.0011 / SeebeckMvPerC(converter, hot.celsius);
            double kelvin = 0;
            ASSERT_EQ(DQX_TCVoltsToTemp(hot.code, (hot.millivolts - cold.millivolts) / 1000,
                                        cold.celsius + 273.15, &kelvin),
                      DQXE_SUCCESS)
                << "type " << hot.code << ", " << hot.celsius << " °C from " << cold.celsius;
            EXPECT_NEAR(kelvin - 273.15, hot.celsius, accuracy + rounding + 0.001)
                << "type " << hot.code << ", " << hot.celsius << " °C from " << cold.celsius;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

TEST(Thermocouples, RoomTemperatureColdJunctionAndNoVoltageGiveTheColdJunction) {
    for (int code = DQX_TC_TYPE_E; code <= DQX_TC_TYPE_MICROVOLT; ++code) {
        if (code == DQX_TC_TYPE_R || code == DQX_TC_TYPE_S) continue;  // checked below 0.05 K
        double kelvin = 0;
        ASSERT_EQ(DQX_TCVoltsToTemp(code, 0, 298.15, &kelvin), DQXE_SUCCESS) << code;
        EXPECT_NEAR(kelvin, 298.15, 0.06) << code;
    }
    for (int code : {DQX_TC_TYPE_R, DQX_TC_TYPE_S}) {
        double kelvin = 0;
        ASSERT_EQ(DQX_TCVoltsToTemp(code, 0, 298.15, &kelvin), DQXE_SUCCESS) << code;
        EXPECT_NEAR(kelvin, 298.15, 0.11) << code;
    }
}

// Where two inverse ranges overlap (types R and S) the first one listed is used.
TEST(Thermocouples, OverlappingRangesUseTheFirst) {
    for (int code : {DQX_TC_TYPE_R, DQX_TC_TYPE_S}) {
        const ThermocoupleTable* table = nullptr;
        for (const ThermocoupleTable& t : kThermocoupleTables)
            if (t.code == code) table = &t;
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->inverseCount, 4u);
        const double mv = (table->inverse[1].upper + table->inverse[2].lower) / 2;  // in both
        PolynomialThermocoupleConverter first(false), second(false);
        first.AddInverseRange(table->inverse[1]);
        second.AddInverseRange(table->inverse[2]);
        const double used = ThermocoupleConverters::For(code).VoltsToTemp(mv / 1000);
        EXPECT_EQ(used, first.VoltsToTemp(mv / 1000)) << code;
        EXPECT_NE(used, second.VoltsToTemp(mv / 1000)) << code;
    }
}

TEST(Thermocouples, ErrorsOfTheExportedCall) {
    struct Case {
        const char* what;
        int code;
        double volts;
        double coldJunctionK;
        int expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"cold junction below the microvolt type's range", DQX_TC_TYPE_MICROVOLT, 0, 273.0,
         DQXE_TC_TEMPERATURE_OUT_OF_RANGE},
        {"type T above its top", DQX_TC_TYPE_T, 0.021, 273.15, DQXE_TC_VOLTAGE_OUT_OF_RANGE},
        {"type K far below", DQX_TC_TYPE_K, -0.1, 273.15, DQXE_TC_VOLTAGE_OUT_OF_RANGE},
        {"type B below its first inverse range", DQX_TC_TYPE_B, 0, 273.15,
         DQXE_TC_VOLTAGE_OUT_OF_RANGE},
        {"a voltage that is not a number", DQX_TC_TYPE_K, nan, 273.15,
         DQXE_TC_VOLTAGE_OUT_OF_RANGE},
        {"a cold junction that is not a number", DQX_TC_TYPE_K, 0, nan,
         DQXE_TC_TEMPERATURE_OUT_OF_RANGE},
        {"unknown type above", 6010, 0, 273.15, DQXE_INVALID_VALUE},
        {"unknown type below", 6000, 0, 273.15, DQXE_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        double kelvin = -1;
        EXPECT_EQ(DQX_TCVoltsToTemp(c.code, c.volts, c.coldJunctionK, &kelvin), c.expected)
            << c.what;
        EXPECT_EQ(kelvin, -1) << c.what << ": nothing written";
    }
    EXPECT_EQ(DQX_TCVoltsToTemp(DQX_TC_TYPE_K, 0, 273.15, nullptr), DQXE_NULL_POINTER);
}

// The microvolt type's forward polynomial serves cold junctions; over their
// temperatures it and the inverse ones agree.
TEST(Thermocouples, MicrovoltTypeRoundTripsOverColdJunctionTemperatures) {
    const ThermocoupleConverter& converter = ThermocoupleConverters::For(DQX_TC_TYPE_MICROVOLT);
    for (double celsius = 0; celsius <= 100; celsius += 5)
        EXPECT_NEAR(converter.VoltsToTemp(converter.TempToVolts(celsius)), celsius, 0.05)
            << celsius;
}

TEST(Thermocouples, RangesWithTooManyCoefficientsAreRefused) {
    double coefficients[16] = {};
    PolynomialRange range{0, 1, coefficients, 16, false, 0, 0, 0};
    PolynomialThermocoupleConverter converter(false);
    EXPECT_EQ(Raised([&] { converter.AddForwardRange(range); }), DQXE_UNKNOWN_ERROR);
    range.count = 15;
    EXPECT_EQ(Raised([&] { converter.AddInverseRange(range); }), 0);
}

}  // namespace
}  // namespace dqx
