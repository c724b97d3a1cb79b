#ifndef DQX_THERMOCOUPLE_THERMOCOUPLECONVERTERS_H
#define DQX_THERMOCOUPLE_THERMOCOUPLECONVERTERS_H

#include "thermocouple/ThermocoupleConverter.h"

namespace dqx {

// The converters of the thermocouple types the library knows, by type code
// (6001 to 6009), built once on first use.
class ThermocoupleConverters {
public:
    // Raises DQXE_INVALID_VALUE for a code the library does not know.
    static const ThermocoupleConverter& For(int code);

    // Hot-junction temperature in kelvin from the thermocouple's voltage and
    // the cold junction's temperature in kelvin.
    static double HotJunctionKelvin(int code, double volts, double coldJunctionKelvin);
};

}  // namespace dqx

#endif
