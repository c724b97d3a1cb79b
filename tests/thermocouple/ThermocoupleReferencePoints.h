#ifndef DQX_TESTS_THERMOCOUPLE_THERMOCOUPLEREFERENCEPOINTS_H
#define DQX_TESTS_THERMOCOUPLE_THERMOCOUPLEREFERENCEPOINTS_H

// Reference values for checking the thermocouple conversions against published data rather
// than against the library's own arithmetic.
//
// kTcReferencePoints: EMFs as printed (mV, 3 decimals, reference junction at 0 degC) in the
// ITS-90 reference tables of the NIST ITS-90 Thermocouple Database, NIST Monograph 175 (1993),
// file https://srdata.nist.gov/its90/download/all.tab (database home:
// https://srdata.nist.gov/its90/main/). For each type there are points inside every forward
// range, near both of its ends. Table values are rounded to 1 uV, so a polynomial evaluated at
// the same temperature differs from them by up to 0.0005 mV.
//
// kTcInverseAccuracy: the error range NIST states for each approximate inverse function, in
// the same database (file allcoeff.tab), reduced to its larger magnitude. The published lower
// and upper bounds are noted on each line.

namespace dqx::test {

struct TcReferencePoint {
    int code;
    double celsius;
    double millivolts;
};

inline constexpr TcReferencePoint kTcReferencePoints[] = {
    // Type B: 0 to 630.615 degC.
    {6001, 0.0, 0.000},
    {6001, 20.0, -0.003},
    {6001, 250.0, 0.291},
    {6001, 400.0, 0.787},
    {6001, 630.0, 1.975},
    // Type B: 630.615 to 1820 degC.
    {6001, 631.0, 1.981},
    {6001, 700.0, 2.431},
    {6001, 1000.0, 4.834},
    {6001, 1500.0, 10.099},
    {6001, 1819.0, 13.809},
    {6001, 1820.0, 13.820},

    // Type E: -270 to 0 degC.
    {6002, -270.0, -9.835},
    {6002, -200.0, -8.825},
    {6002, -100.0, -5.237},
    {6002, -1.0, -0.059},
    // Type E: 0 to 1000 degC.
    {6002, 0.0, 0.000},
    {6002, 1.0, 0.059},
    {6002, 100.0, 6.319},
    {6002, 500.0, 37.005},
    {6002, 999.0, 76.298},
    {6002, 1000.0, 76.373},

    // Type J: -210 to 760 degC.
    {6003, -210.0, -8.095},
    {6003, -100.0, -4.633},
    {6003, 0.0, 0.000},
    {6003, 300.0, 16.327},
    {6003, 759.0, 42.855},
    {6003, 760.0, 42.919},
    // Type J: 760 to 1200 degC.
    {6003, 761.0, 42.983},
    {6003, 1000.0, 57.953},
    {6003, 1199.0, 69.496},
    {6003, 1200.0, 69.553},

    // Type K: -270 to 0 degC.
    {6004, -270.0, -6.458},
    {6004, -200.0, -5.891},
    {6004, -100.0, -3.554},
    {6004, -1.0, -0.039},
    // Type K: 0 to 1372 degC.
    {6004, 0.0, 0.000},
    {6004, 1.0, 0.039},
    {6004, 100.0, 4.096},
    {6004, 500.0, 20.644},
    {6004, 1000.0, 41.276},
    {6004, 1371.0, 54.852},
    {6004, 1372.0, 54.886},

    // Type N: -270 to 0 degC.
    {6005, -270.0, -4.345},
    {6005, -200.0, -3.990},
    {6005, -100.0, -2.407},
    {6005, -1.0, -0.026},
    // Type N: 0 to 1300 degC.
    {6005, 1.0, 0.026},
    {6005, 600.0, 20.613},
    {6005, 1000.0, 36.256},
    {6005, 1299.0, 47.477},
    {6005, 1300.0, 47.513},

    // Type R: -50 to 1064.18 degC.
    {6006, -50.0, -0.226},
    {6006, 0.0, 0.000},
    {6006, 250.0, 1.923},
    {6006, 500.0, 4.471},
    {6006, 1064.0, 11.361},
    // Type R: 1064.18 to 1664.5 degC.
    {6006, 1065.0, 11.375},
    {6006, 1200.0, 13.228},
    {6006, 1500.0, 17.451},
    {6006, 1664.0, 19.732},
    // Type R: 1664.5 to 1768.1 degC.
    {6006, 1665.0, 19.746},
    {6006, 1700.0, 20.222},
    {6006, 1768.0, 21.101},

    // Type S: -50 to 1064.18 degC.
    {6007, -50.0, -0.236},
    {6007, 0.0, 0.000},
    {6007, 250.0, 1.874},
    {6007, 500.0, 4.233},
    {6007, 1064.0, 10.332},
    // Type S: 1064.18 to 1664.5 degC.
    {6007, 1065.0, 10.344},
    {6007, 1200.0, 11.951},
    {6007, 1500.0, 15.582},
    {6007, 1664.0, 17.530},
    // Type S: 1664.5 to 1768.1 degC.
    {6007, 1665.0, 17.542},
    {6007, 1700.0, 17.947},
    {6007, 1768.0, 18.693},

    // Type T: -270 to 0 degC.
    {6008, -270.0, -6.258},
    {6008, -200.0, -5.603},
    {6008, -100.0, -3.379},
    {6008, -1.0, -0.039},
    // Type T: 0 to 400 degC.
    {6008, 1.0, 0.039},
    {6008, 100.0, 4.279},
    {6008, 200.0, 9.288},
    {6008, 399.0, 20.810},
    {6008, 400.0, 20.872},
};

struct TcInverseAccuracy {
    int code;
    double lowerMv;
    double upperMv;
    double maxErrorC;
};

inline constexpr TcInverseAccuracy kTcInverseAccuracy[] = {
    {6001, 0.291, 2.431, 0.03},      // -0.02 to 0.03 degC
    {6001, 2.431, 13.820, 0.02},     // -0.01 to 0.02 degC
    {6002, -8.825, 0.000, 0.03},     // -0.01 to 0.03 degC
    {6002, 0.000, 76.373, 0.02},     // -0.02 to 0.02 degC
    {6003, -8.095, 0.000, 0.05},     // -0.05 to 0.03 degC
    {6003, 0.000, 42.919, 0.04},     // -0.04 to 0.04 degC
    {6003, 42.919, 69.553, 0.04},    // -0.04 to 0.03 degC
    {6004, -5.891, 0.000, 0.04},     // -0.02 to 0.04 degC
    {6004, 0.000, 20.644, 0.05},     // -0.05 to 0.04 degC
    {6004, 20.644, 54.886, 0.06},    // -0.05 to 0.06 degC
    {6005, -3.990, 0.000, 0.03},     // -0.02 to 0.03 degC
    {6005, 0.000, 20.613, 0.03},     // -0.02 to 0.03 degC
    {6005, 20.613, 47.513, 0.04},    // -0.04 to 0.02 degC
    {6006, -0.226, 1.923, 0.02},     // -0.02 to 0.02 degC
    {6006, 1.923, 13.228, 0.005},    // -0.005 to 0.005 degC
    {6006, 11.361, 19.739, 0.001},   // -0.0005 to 0.001 degC
    {6006, 19.739, 21.103, 0.002},   // -0.001 to 0.002 degC
    {6007, -0.235, 1.874, 0.02},     // -0.02 to 0.02 degC
    {6007, 1.874, 11.950, 0.01},     // -0.01 to 0.01 degC
    {6007, 10.332, 17.536, 0.0002},  // -0.0002 to 0.0002 degC
    {6007, 17.536, 18.693, 0.002},   // -0.002 to 0.002 degC
    {6008, -5.603, 0.000, 0.04},     // -0.02 to 0.04 degC
    {6008, 0.000, 20.872, 0.03},     // -0.03 to 0.03 degC
};

}  // namespace dqx::test

#endif  // DQX_TESTS_THERMOCOUPLE_THERMOCOUPLEREFERENCEPOINTS_H
