/*
 * Supplies the constant coefficient tables for nine thermocouple types as PolynomialRange arrays.
 * Each type's arrays are grouped into a ThermocoupleTable of inverse and forward ranges, and all
 * of these are listed in kThermocoupleTables. Every range points into an inline constexpr
 * coefficient array and takes its count from std::size, so the count always matches its array.
 * PolynomialThermocoupleConverter copies the range structs and keeps the pointers. It then
 * searches each list front to back with inclusive bounds, so where ranges touch or overlap the
 * earlier entry wins. ThermocoupleConverters builds one converter per kThermocoupleTables entry
 * and relies on that array's order when looking up a type by its code.
 */
#ifndef DQX_THERMOCOUPLE_THERMOCOUPLECOEFFICIENTS_H
#define DQX_THERMOCOUPLE_THERMOCOUPLECOEFFICIENTS_H

// Polynomial coefficients for thermocouple conversion.
//
// Types B, E, J, K, N, R, S and T: the ITS-90 reference functions (temperature to EMF) and
// their approximate inverse functions (EMF to temperature) from the NIST ITS-90 Thermocouple
// Database, NIST Monograph 175 (1993), file https://srdata.nist.gov/its90/download/allcoeff.tab
// (database home: https://srdata.nist.gov/its90/main/). Temperatures are in degrees Celsius
// (ITS-90), EMFs in millivolts with the reference junction at 0 degC. Each coefficient is
// written as NIST prints it. NIST pads the columns of its inverse tables with zero terms
// above the degree of each polynomial; those padding zeros are left out here.
//
// Code 6009, the microvolt type, is not a NIST type: its polynomials are this library's own
// fit, in microvolts, and are kept here so that all conversions share one table layout.

#include <array>
#include <cstddef>

namespace dqx {

// One polynomial and the interval of its argument: degrees Celsius for a forward (direct)
// range, millivolts or microvolts for an inverse range.
struct PolynomialRange {
    // Inclusive. A value equal to a boundary shared by two ranges is taken by whichever range
    // comes first in its array.
    double lower;
    // Inclusive as well. No code requires lower <= upper; a reversed pair would simply never
    // match.
    double upper;
    // Points into static constexpr storage, so it stays valid for the whole program. A converter
    // stores the pointer and reads the values through it on every call.
    const double* coefficients;  // c0 first
    // Check rejects a count above kMaxCoefficients when the range is added. A count of 0 makes the
    // polynomial evaluate to 0.
    std::size_t count;           // at most 15
    bool exponential;            // forward type K only: E += a0 * exp(a1 * (t - a2)^2)
    // Read only when exponential is true, and then in the forward argument's unit, °C. Every entry
    // below with exponential false sets all three to 0.0.
    double a0, a1, a2;
};

// One thermocouple type. Each range list is a pointer plus a count, and the table constructor of
// PolynomialThermocoupleConverter walks both lists in order.
struct ThermocoupleTable {
    // 6001 B, 6002 E, 6003 J, 6004 K, 6005 N, 6006 R, 6007 S, 6008 T, 6009 microvolt type
    int code;
    // Sets the converter's scale. Before an inverse lookup, volts are multiplied by 1e3 for a mV
    // table or 1e6 for a µV table. On the way back, the EMF is divided by the same factor.
    bool microvolts;  // false: polynomials in mV; true: in µV
    // Ranges over EMF in the unit chosen above. The constructor adds the forward list first, but
    // the two lists are kept apart, so the order in which they are added has no effect.
    const PolynomialRange* inverse;
    std::size_t inverseCount;
    const PolynomialRange* forward;
    std::size_t forwardCount;
};

// ---------------------------------------------------------------------------------------------
// Type B (Pt-30%Rh / Pt-6%Rh)

inline constexpr double kTypeBForward0to630_615[] = {
    0.000000000000E+00, -0.246508183460E-03, 0.590404211710E-05, -0.132579316360E-08,
    0.156682919010E-11, -0.169445292400E-14, 0.629903470940E-18,
};
// 630.615 °C also lies in the range before this one, and that earlier range takes it. This
// polynomial is therefore evaluated only above that boundary.
inline constexpr double kTypeBForward630_615to1820[] = {
    -0.389381686210E+01, 0.285717474700E-01,  -0.848851047850E-04,
    0.157852801640E-06,  -0.168353448640E-09, 0.111097940130E-12,
    -0.445154310330E-16, 0.989756408210E-20,  -0.937913302890E-24,
};
// 250 to 700 degC.
inline constexpr double kTypeBInverse0_291to2_431[] = {
    9.8423321E+01, 6.9971500E+02,  -8.4765304E+02, 1.0052644E+03,  -8.3345952E+02,
    4.5508542E+02, -1.5523037E+02, 2.9886750E+01,  -2.4742860E+00,
};
// 700 to 1820 degC.
inline constexpr double kTypeBInverse2_431to13_82[] = {
    2.1315071E+02, 2.8510504E+02,  -5.2742887E+01, 9.9160804E+00,  -1.2965303E+00,
    1.1195870E-01, -6.0625199E-03, 1.8661696E-04,  -2.4878585E-06,
};

// ---------------------------------------------------------------------------------------------
// Type E (Ni-Cr / Cu-Ni)

inline constexpr double kTypeEForwardM270to0[] = {
    0.000000000000E+00,  0.586655087080E-01,  0.454109771240E-04,  -0.779980486860E-06,
    -0.258001608430E-07, -0.594525830570E-09, -0.932140586670E-11, -0.102876055340E-12,
    -0.803701236210E-15, -0.439794973910E-17, -0.164147763550E-19, -0.396736195160E-22,
    -0.558273287210E-25, -0.346578420130E-28,
};
// 0 °C falls in the negative-temperature range listed first. That range has a c0 of 0, so 0 °C
// gives exactly 0 mV.
inline constexpr double kTypeEForward0to1000[] = {
    0.000000000000E+00,  0.586655087100E-01,  0.450322755820E-04,  0.289084072120E-07,
    -0.330568966520E-09, 0.650244032700E-12,  -0.191974955040E-15, -0.125366004970E-17,
    0.214892175690E-20,  -0.143880417820E-23, 0.359608994810E-27,
};
// -200 to 0 degC.
inline constexpr double kTypeEInverseM8_825to0[] = {
    0.0000000E+00,  1.6977288E+01,  -4.3514970E-01, -1.5859697E-01, -9.2502871E-02,
    -2.6084314E-02, -4.1360199E-03, -3.4034030E-04, -1.1564890E-05,
};
// 0 to 1000 degC.
inline constexpr double kTypeEInverse0to76_373[] = {
    0.0000000E+00,  1.7057035E+01, -2.3301759E-01, 6.5435585E-03, -7.3562749E-05,
    -1.7896001E-06, 8.4036165E-08, -1.3735879E-09, 1.0629823E-11, -3.2447087E-14,
};

// ---------------------------------------------------------------------------------------------
// Type J (Fe / Cu-Ni)

inline constexpr double kTypeJForwardM210to760[] = {
    0.000000000000E+00,  0.503811878150E-01,  0.304758369300E-04,
    -0.856810657200E-07, 0.132281952950E-09,  -0.170529583370E-12,
    0.209480906970E-15,  -0.125383953360E-18, 0.156317256970E-22,
};
// Reached only for temperatures above 760 °C, because 760 itself belongs to the first J range.
// Anything above 1200 °C matches no range and throws.
inline constexpr double kTypeJForward760to1200[] = {
    0.296456256810E+03,  -0.149761277860E+01, 0.317871039240E-02,
    -0.318476867010E-05, 0.157208190040E-08,  -0.306913690560E-12,
};
// -210 to 0 degC.
inline constexpr double kTypeJInverseM8_095to0[] = {
    0.0000000E+00,  1.9528268E+01,  -1.2286185E+00, -1.0752178E+00, -5.9086933E-01,
    -1.7256713E-01, -2.8131513E-02, -2.3963370E-03, -8.3823321E-05,
};
// 0 to 760 degC.
inline constexpr double kTypeJInverse0to42_919[] = {
    0.000000E+00,  1.978425E+01, -2.001204E-01, 1.036969E-02,
    -2.549687E-04, 3.585153E-06, -5.344285E-08, 5.099890E-10,
};
// 760 to 1200 degC.
inline constexpr double kTypeJInverse42_919to69_553[] = {
    -3.11358187E+03, 3.00543684E+02,  -9.94773230E+00,
    1.70276630E-01,  -1.43033468E-03, 4.73886084E-06,
};

// ---------------------------------------------------------------------------------------------
// Type K (Ni-Cr / Ni-Al)

inline constexpr double kTypeKForwardM270to0[] = {
    0.000000000000E+00,  0.394501280250E-01,  0.236223735980E-04,  -0.328589067840E-06,
    -0.499048287770E-08, -0.675090591730E-10, -0.574103274280E-12, -0.310888728940E-14,
    -0.104516093650E-16, -0.198892668780E-19, -0.163226974860E-22,
};
// Used with the exponential term a0 * exp(a1 * (t - a2)^2), see kTypeKForward below.
inline constexpr double kTypeKForward0to1372[] = {
    -0.176004136860E-01, 0.389212049750E-01,  0.185587700320E-04, -0.994575928740E-07,
    0.318409457190E-09,  -0.560728448890E-12, 0.560750590590E-15, -0.320207200030E-18,
    0.971511471520E-22,  -0.121047212750E-25,
};
// -200 to 0 degC.
inline constexpr double kTypeKInverseM5_891to0[] = {
    0.0000000E+00,  2.5173462E+01,  -1.1662878E+00, -1.0833638E+00, -8.9773540E-01,
    -3.7342377E-01, -8.6632643E-02, -1.0450598E-02, -5.1920577E-04,
};
// 0 to 500 degC.
inline constexpr double kTypeKInverse0to20_644[] = {
    0.000000E+00,  2.508355E+01, 7.860106E-02,  -2.503131E-01, 8.315270E-02,
    -1.228034E-02, 9.804036E-04, -4.413030E-05, 1.057734E-06,  -1.052755E-08,
};
// 500 to 1372 degC.
inline constexpr double kTypeKInverse20_644to54_886[] = {
    -1.318058E+02, 4.830222E+01, -1.646031E+00, 5.464731E-02,
    -9.650715E-04, 8.802193E-06, -3.110810E-08,
};

// ---------------------------------------------------------------------------------------------
// Type N (Ni-Cr-Si / Ni-Si)

inline constexpr double kTypeNForwardM270to0[] = {
    0.000000000000E+00,  0.261591059620E-01,  0.109574842280E-04,
    -0.938411115540E-07, -0.464120397590E-10, -0.263033577160E-11,
    -0.226534380030E-13, -0.760893007910E-16, -0.934196678350E-19,
};
// As with the types above, 0 °C is claimed by the range below this one.
inline constexpr double kTypeNForward0to1300[] = {
    0.000000000000E+00,  0.259293946010E-01, 0.157101418800E-04,  0.438256272370E-07,
    -0.252611697940E-09, 0.643118193390E-12, -0.100634715190E-14, 0.997453389920E-18,
    -0.608632456070E-21, 0.208492293390E-24, -0.306821961510E-28,
};
// -200 to 0 degC. NIST states the lower EMF limit as -3.990 mV; this range starts at
// -3.9906 mV, a fraction of a microvolt lower.
inline constexpr double kTypeNInverseM3_9906to0[] = {
    0.0000000E+00, 3.8436847E+01, 1.1010485E+00, 5.2229312E+00, 7.2060525E+00,
    5.8488586E+00, 2.7754916E+00, 7.7075166E-01, 1.1582665E-01, 7.3138868E-03,
};
// 0 to 600 degC.
inline constexpr double kTypeNInverse0to20_613[] = {
    0.00000E+00,  3.86896E+01,  -1.08267E+00, 4.70205E-02,
    -2.12169E-06, -1.17272E-04, 5.39280E-06,  -7.98156E-08,
};
// 600 to 1300 degC.
inline constexpr double kTypeNInverse20_613to47_513[] = {
    1.972485E+01, 3.300943E+01, -3.915159E-01, 9.855391E-03, -1.274371E-04, 7.767022E-07,
};

// ---------------------------------------------------------------------------------------------
// Type R (Pt-13%Rh / Pt)

inline constexpr double kTypeRForwardM50to1064_18[] = {
    0.000000000000E+00, 0.528961729765E-02,  0.139166589782E-04, -0.238855693017E-07,
    0.356916001063E-10, -0.462347666298E-13, 0.500777441034E-16, -0.373105886191E-19,
    0.157716482367E-22, -0.281038625251E-26,
};
// The range before this one includes 1064.18 °C, so this polynomial covers only the span above it
// up to and including 1664.5 °C.
inline constexpr double kTypeRForward1064_18to1664_5[] = {
    0.295157925316E+01,  -0.252061251332E-02, 0.159564501865E-04,
    -0.764085947576E-08, 0.205305291024E-11,  -0.293359668173E-15,
};
// The last R forward range; any temperature above 1768.1 °C makes TempToVolts throw
// DQXE_TC_TEMPERATURE_OUT_OF_RANGE.
inline constexpr double kTypeRForward1664_5to1768_1[] = {
    0.152232118209E+03,  -0.268819888545E+00, 0.171280280471E-03,
    -0.345895706453E-07, -0.934633971046E-14,
};
// -50 to 250 degC.
inline constexpr double kTypeRInverseM0_226to1_923[] = {
    0.0000000E+00,  1.8891380E+02, -9.3835290E+01, 1.3068619E+02, -2.2703580E+02, 3.5145659E+02,
    -3.8953900E+02, 2.8239471E+02, -1.2607281E+02, 3.1353611E+01, -3.3187769E+00,
};
// 250 to 1200 degC.
inline constexpr double kTypeRInverse1_923to13_228[] = {
    1.334584505E+01, 1.472644573E+02,  -1.844024844E+01, 4.031129726E+00,  -6.249428360E-01,
    6.468412046E-02, -4.458750426E-03, 1.994710149E-04,  -5.313401790E-06, 6.481976217E-08,
};
// 1064 to 1664.5 degC; overlaps the range below it, as NIST publishes it.
inline constexpr double kTypeRInverse11_361to19_739[] = {
    -8.199599416E+01, 1.553962042E+02,  -8.342197663E+00,
    4.279433549E-01,  -1.191577910E-02, 1.492290091E-04,
};
// 1664.5 to 1768.1 degC.
inline constexpr double kTypeRInverse19_739to21_103[] = {
    3.406177836E+04, -7.023729171E+03, 5.582903813E+02, -1.952394635E+01, 2.560740231E-01,
};

// ---------------------------------------------------------------------------------------------
// Type S (Pt-10%Rh / Pt)

inline constexpr double kTypeSForwardM50to1064_18[] = {
    0.000000000000E+00,  0.540313308631E-02,  0.125934289740E-04,
    -0.232477968689E-07, 0.322028823036E-10,  -0.331465196389E-13,
    0.255744251786E-16,  -0.125068871393E-19, 0.271443176145E-23,
};
// Same layout as type R. Exactly 1064.18 °C is evaluated by the first S range, not this one.
inline constexpr double kTypeSForward1064_18to1664_5[] = {
    0.132900444085E+01,  0.334509311344E-02, 0.654805192818E-05,
    -0.164856259209E-08, 0.129989605174E-13,
};
// The top S range, and the only one that can receive 1768.1 °C.
inline constexpr double kTypeSForward1664_5to1768_1[] = {
    0.146628232636E+03,  -0.258430516752E+00, 0.163693574641E-03,
    -0.330439046987E-07, -0.943223690612E-14,
};
// -50 to 250 degC.
inline constexpr double kTypeSInverseM0_235to1_874[] = {
    0.00000000E+00, 1.84949460E+02,  -8.00504062E+01, 1.02237430E+02,  -1.52248592E+02,
    1.88821343E+02, -1.59085941E+02, 8.23027880E+01,  -2.34181944E+01, 2.79786260E+00,
};
// 250 to 1200 degC.
inline constexpr double kTypeSInverse1_874to11_95[] = {
    1.291507177E+01, 1.466298863E+02,  -1.534713402E+01, 3.145945973E+00,  -4.163257839E-01,
    3.187963771E-02, -1.291637500E-03, 2.183475087E-05,  -1.447379511E-07, 8.211272125E-09,
};
// 1064 to 1664.5 degC; overlaps the range below it, as NIST publishes it.
inline constexpr double kTypeSInverse10_332to17_536[] = {
    -8.087801117E+01, 1.621573104E+02,  -8.536869453E+00,
    4.719686976E-01,  -1.441693666E-02, 2.081618890E-04,
};
// 1664.5 to 1768.1 degC.
inline constexpr double kTypeSInverse17_536to18_693[] = {
    5.333875126E+04, -1.235892298E+04, 1.092657613E+03, -4.265693686E+01, 6.247205420E-01,
};

// ---------------------------------------------------------------------------------------------
// Type T (Cu / Cu-Ni)

inline constexpr double kTypeTForwardM270to0[] = {
    0.000000000000E+00, 0.387481063640E-01, 0.441944343470E-04, 0.118443231050E-06,
    0.200329735540E-07, 0.901380195590E-09, 0.226511565930E-10, 0.360711542050E-12,
    0.384939398830E-14, 0.282135219250E-16, 0.142515947790E-18, 0.487686622860E-21,
    0.107955392700E-23, 0.139450270620E-26, 0.797951539270E-30,
};
// Starts with the same c0 and c1 as the range below it, so both give the same value and slope at 0
// °C, where the lower range is used anyway.
inline constexpr double kTypeTForward0to400[] = {
    0.000000000000E+00,  0.387481063640E-01,  0.332922278800E-04,
    0.206182434040E-06,  -0.218822568460E-08, 0.109968809280E-10,
    -0.308157587720E-13, 0.454791352900E-16,  -0.275129016730E-19,
};
// -200 to 0 degC.
inline constexpr double kTypeTInverseM5_603to0[] = {
    0.0000000E+00, 2.5949192E+01, -2.1316967E-01, 7.9018692E-01,
    4.2527777E-01, 1.3304473E-01, 2.0241446E-02,  1.2668171E-03,
};
// 0 to 400 degC.
inline constexpr double kTypeTInverse0to20_872[] = {
    0.000000E+00,  2.592800E+01, -7.602961E-01, 4.637791E-02,
    -2.165394E-03, 6.048144E-05, -7.293422E-07,
};

// ---------------------------------------------------------------------------------------------
// Code 6009, the microvolt type: the library's own fit, EMF in microvolts.

inline constexpr double kMicrovoltTypeInverseM10to21825[] = {
    0.03078321833,   0.07428182633,   -4.499662375e-06, 6.109065705e-10,  -6.249110056e-14,
    4.422514467e-18, -1.95186808e-22, 4.790845604e-27,  -4.964154274e-32,
};
// 21825 µV itself belongs to the first microvolt range; this one starts just above it.
inline constexpr double kMicrovoltTypeInverse21825to28236[] = {
    36.915833277168616,
    0.0564092948090892,
    -4.992769791951201e-07,
    1.6363454636557964e-11,
};
// The highest inverse range for code 6009. A voltage that scales to more than 37107 µV makes
// VoltsToTemp throw.
inline constexpr double kMicrovoltTypeInverse28236to37107[] = {
    14791.825428454213,      -1.8665390967712208,  9.352486267115613e-05,
    -2.0286776092542177e-09, 1.67015344666764e-14,
};
// The single forward polynomial for code 6009. Its c0 is not 0, so TempToVolts(0) returns
// 0.2181620747 µV, that is about 2.18e-7 V, rather than 0.
inline constexpr double kMicrovoltTypeForwardM0_1to1200[] = {
    0.2181620747,    13.38464922,     0.01245125037,    -1.246755642e-05, 1.187598642e-08,
    1.768664902e-11, 1.867761859e-14, -1.016338786e-17, 2.187889691e-21,
};

// ---------------------------------------------------------------------------------------------
// Ranges, in the order the conversion searches them.

inline constexpr PolynomialRange kTypeBInverse[] = {
    {0.291, 2.431, kTypeBInverse0_291to2_431, std::size(kTypeBInverse0_291to2_431), false, 0.0, 0.0,
     0.0},
    {2.431, 13.82, kTypeBInverse2_431to13_82, std::size(kTypeBInverse2_431to13_82), false, 0.0, 0.0,
     0.0},
};
// The forward ranges reach down to 0 °C, and TempToVolts(0) returns 0 V because c0 is 0. The
// inverse ranges above, however, start at 0.291 mV, so VoltsToTemp(0) throws. A round trip through
// both functions only works where both lists cover the value.
inline constexpr PolynomialRange kTypeBForward[] = {
    {0.0, 630.615, kTypeBForward0to630_615, std::size(kTypeBForward0to630_615), false, 0.0, 0.0,
     0.0},
    {630.615, 1820.0, kTypeBForward630_615to1820, std::size(kTypeBForward630_615to1820), false, 0.0,
     0.0, 0.0},
};

// 0 mV lies in both entries. The first one takes it, and its c0 of 0 gives 0 °C.
inline constexpr PolynomialRange kTypeEInverse[] = {
    {-8.825, 0.0, kTypeEInverseM8_825to0, std::size(kTypeEInverseM8_825to0), false, 0.0, 0.0, 0.0},
    {0.0, 76.373, kTypeEInverse0to76_373, std::size(kTypeEInverse0to76_373), false, 0.0, 0.0, 0.0},
};
// Covers -270 to 1000 °C. A temperature outside that span, or a NaN, matches neither entry.
inline constexpr PolynomialRange kTypeEForward[] = {
    {-270.0, 0.0, kTypeEForwardM270to0, std::size(kTypeEForwardM270to0), false, 0.0, 0.0, 0.0},
    {0.0, 1000.0, kTypeEForward0to1000, std::size(kTypeEForward0to1000), false, 0.0, 0.0, 0.0},
};

// Three contiguous entries from -8.095 to 69.553 mV. The boundary values 0 and 42.919 mV go to the
// lower of the two neighbouring entries.
inline constexpr PolynomialRange kTypeJInverse[] = {
    {-8.095, 0.0, kTypeJInverseM8_095to0, std::size(kTypeJInverseM8_095to0), false, 0.0, 0.0, 0.0},
    {0.0, 42.919, kTypeJInverse0to42_919, std::size(kTypeJInverse0to42_919), false, 0.0, 0.0, 0.0},
    {42.919, 69.553, kTypeJInverse42_919to69_553, std::size(kTypeJInverse42_919to69_553), false,
     0.0, 0.0, 0.0},
};
// Split at 760 °C. Any temperature from -210 up to and including 760 °C uses the first polynomial.
inline constexpr PolynomialRange kTypeJForward[] = {
    {-210.0, 760.0, kTypeJForwardM210to760, std::size(kTypeJForwardM210to760), false, 0.0, 0.0,
     0.0},
    {760.0, 1200.0, kTypeJForward760to1200, std::size(kTypeJForward760to1200), false, 0.0, 0.0,
     0.0},
};

// Spans -5.891 to 54.886 mV. For example, 20.644 mV exactly is evaluated by the middle entry, and
// 20.645 mV by the last one.
inline constexpr PolynomialRange kTypeKInverse[] = {
    {-5.891, 0.0, kTypeKInverseM5_891to0, std::size(kTypeKInverseM5_891to0), false, 0.0, 0.0, 0.0},
    {0.0, 20.644, kTypeKInverse0to20_644, std::size(kTypeKInverse0to20_644), false, 0.0, 0.0, 0.0},
    {20.644, 54.886, kTypeKInverse20_644to54_886, std::size(kTypeKInverse20_644to54_886), false,
     0.0, 0.0, 0.0},
};
// At t = a2 the exponent is 0, so the full a0 = 0.1185976 mV is added. Because a1 is negative, the
// added term shrinks on both sides of a2. At exactly 0 °C the first entry wins and gives 0 mV. The
// second entry would give c0 + a0·exp(a1·a2²), which is also close to 0 mV.
inline constexpr PolynomialRange kTypeKForward[] = {
    {-270.0, 0.0, kTypeKForwardM270to0, std::size(kTypeKForwardM270to0), false, 0.0, 0.0, 0.0},
    // a0 = 0.118597600000E+00, a1 = -0.118343200000E-03, a2 = 0.126968600000E+03.
    {0.0, 1372.0, kTypeKForward0to1372, std::size(kTypeKForward0to1372), true, 0.1185976,
     -0.0001183432, 126.9686},
};

// An EMF from -3.9906 up to and including 0 mV is evaluated by the first entry.
inline constexpr PolynomialRange kTypeNInverse[] = {
    {-3.9906, 0.0, kTypeNInverseM3_9906to0, std::size(kTypeNInverseM3_9906to0), false, 0.0, 0.0,
     0.0},
    {0.0, 20.613, kTypeNInverse0to20_613, std::size(kTypeNInverse0to20_613), false, 0.0, 0.0, 0.0},
    {20.613, 47.513, kTypeNInverse20_613to47_513, std::size(kTypeNInverse20_613to47_513), false,
     0.0, 0.0, 0.0},
};
// Covers -270 to 1300 °C in two pieces that meet at 0 °C.
inline constexpr PolynomialRange kTypeNForward[] = {
    {-270.0, 0.0, kTypeNForwardM270to0, std::size(kTypeNForwardM270to0), false, 0.0, 0.0, 0.0},
    {0.0, 1300.0, kTypeNForward0to1300, std::size(kTypeNForward0to1300), false, 0.0, 0.0, 0.0},
};

// The second and third entries overlap from 11.361 to 13.228 mV. Because the second entry comes
// first, it always handles that span; 12 mV, for example, uses the second polynomial. The third
// entry is evaluated only above 13.228 mV, up to 19.739 mV.
inline constexpr PolynomialRange kTypeRInverse[] = {
    {-0.226, 1.923, kTypeRInverseM0_226to1_923, std::size(kTypeRInverseM0_226to1_923), false, 0.0,
     0.0, 0.0},
    {1.923, 13.228, kTypeRInverse1_923to13_228, std::size(kTypeRInverse1_923to13_228), false, 0.0,
     0.0, 0.0},
    {11.361, 19.739, kTypeRInverse11_361to19_739, std::size(kTypeRInverse11_361to19_739), false,
     0.0, 0.0, 0.0},
    {19.739, 21.103, kTypeRInverse19_739to21_103, std::size(kTypeRInverse19_739to21_103), false,
     0.0, 0.0, 0.0},
};
// Three pieces that meet at 1064.18 and 1664.5 °C. Each boundary value is evaluated by the lower
// piece.
inline constexpr PolynomialRange kTypeRForward[] = {
    {-50.0, 1064.18, kTypeRForwardM50to1064_18, std::size(kTypeRForwardM50to1064_18), false, 0.0,
     0.0, 0.0},
    {1064.18, 1664.5, kTypeRForward1064_18to1664_5, std::size(kTypeRForward1064_18to1664_5), false,
     0.0, 0.0, 0.0},
    {1664.5, 1768.1, kTypeRForward1664_5to1768_1, std::size(kTypeRForward1664_5to1768_1), false,
     0.0, 0.0, 0.0},
};

// As with type R, the second entry comes first across its overlap with the third, here 10.332 to
// 11.95 mV. An input of 11 mV therefore uses the second entry, and the third is evaluated only
// above 11.95 mV.
inline constexpr PolynomialRange kTypeSInverse[] = {
    {-0.235, 1.874, kTypeSInverseM0_235to1_874, std::size(kTypeSInverseM0_235to1_874), false, 0.0,
     0.0, 0.0},
    {1.874, 11.95, kTypeSInverse1_874to11_95, std::size(kTypeSInverse1_874to11_95), false, 0.0, 0.0,
     0.0},
    {10.332, 17.536, kTypeSInverse10_332to17_536, std::size(kTypeSInverse10_332to17_536), false,
     0.0, 0.0, 0.0},
    {17.536, 18.693, kTypeSInverse17_536to18_693, std::size(kTypeSInverse17_536to18_693), false,
     0.0, 0.0, 0.0},
};
// Same boundaries as the type R forward ranges, and each boundary is again taken by the lower
// piece.
inline constexpr PolynomialRange kTypeSForward[] = {
    {-50.0, 1064.18, kTypeSForwardM50to1064_18, std::size(kTypeSForwardM50to1064_18), false, 0.0,
     0.0, 0.0},
    {1064.18, 1664.5, kTypeSForward1064_18to1664_5, std::size(kTypeSForward1064_18to1664_5), false,
     0.0, 0.0, 0.0},
    {1664.5, 1768.1, kTypeSForward1664_5to1768_1, std::size(kTypeSForward1664_5to1768_1), false,
     0.0, 0.0, 0.0},
};

// Inverse type T spans -5.603 to 20.872 mV. An EMF outside that span throws, even though the
// forward list reaches down to -270 °C.
inline constexpr PolynomialRange kTypeTInverse[] = {
    {-5.603, 0.0, kTypeTInverseM5_603to0, std::size(kTypeTInverseM5_603to0), false, 0.0, 0.0, 0.0},
    {0.0, 20.872, kTypeTInverse0to20_872, std::size(kTypeTInverse0to20_872), false, 0.0, 0.0, 0.0},
};
// Two pieces meeting at 0 °C, with nothing above 400 °C.
inline constexpr PolynomialRange kTypeTForward[] = {
    {-270.0, 0.0, kTypeTForwardM270to0, std::size(kTypeTForwardM270to0), false, 0.0, 0.0, 0.0},
    {0.0, 400.0, kTypeTForward0to400, std::size(kTypeTForward0to400), false, 0.0, 0.0, 0.0},
};

// These bounds are in microvolts because table 6009 is flagged as µV. For example, 0.02 V scales
// to 20000 µV and is evaluated by the first entry.
inline constexpr PolynomialRange kMicrovoltTypeInverse[] = {
    {-10.0, 21825.0, kMicrovoltTypeInverseM10to21825, std::size(kMicrovoltTypeInverseM10to21825),
     false, 0.0, 0.0, 0.0},
    {21825.0, 28236.0, kMicrovoltTypeInverse21825to28236,
     std::size(kMicrovoltTypeInverse21825to28236), false, 0.0, 0.0, 0.0},
    {28236.0, 37107.0, kMicrovoltTypeInverse28236to37107,
     std::size(kMicrovoltTypeInverse28236to37107), false, 0.0, 0.0, 0.0},
};
// A single forward entry, so any temperature outside -0.1 to 1200 °C throws.
inline constexpr PolynomialRange kMicrovoltTypeForward[] = {
    {-0.1, 1200.0, kMicrovoltTypeForwardM0_1to1200, std::size(kMicrovoltTypeForwardM0_1to1200),
     false, 0.0, 0.0, 0.0},
};

// ---------------------------------------------------------------------------------------------
// All types, in code order 6001 to 6009.

inline constexpr ThermocoupleTable kThermocoupleTables[] = {
    {6001, false, kTypeBInverse, std::size(kTypeBInverse), kTypeBForward, std::size(kTypeBForward)},
    {6002, false, kTypeEInverse, std::size(kTypeEInverse), kTypeEForward, std::size(kTypeEForward)},
    {6003, false, kTypeJInverse, std::size(kTypeJInverse), kTypeJForward, std::size(kTypeJForward)},
    {6004, false, kTypeKInverse, std::size(kTypeKInverse), kTypeKForward, std::size(kTypeKForward)},
    {6005, false, kTypeNInverse, std::size(kTypeNInverse), kTypeNForward, std::size(kTypeNForward)},
    {6006, false, kTypeRInverse, std::size(kTypeRInverse), kTypeRForward, std::size(kTypeRForward)},
    {6007, false, kTypeSInverse, std::size(kTypeSInverse), kTypeSForward, std::size(kTypeSForward)},
    {6008, false, kTypeTInverse, std::size(kTypeTInverse), kTypeTForward, std::size(kTypeTForward)},
    {6009, true, kMicrovoltTypeInverse, std::size(kMicrovoltTypeInverse), kMicrovoltTypeForward,
     std::size(kMicrovoltTypeForward)},
};

}  // namespace dqx

#endif  // DQX_THERMOCOUPLE_THERMOCOUPLECOEFFICIENTS_H
