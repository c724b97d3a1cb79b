#ifndef DQX_THERMOCOUPLE_THERMOCOUPLECONVERTER_H
#define DQX_THERMOCOUPLE_THERMOCOUPLECONVERTER_H

namespace dqx {

// Converts between a thermocouple's voltage and its junction temperature.
// Conversions are pure: any thread may call them at any time.
class ThermocoupleConverter {
public:
    virtual ~ThermocoupleConverter() = default;
    // Volts to °C; raises DQXE_TC_VOLTAGE_OUT_OF_RANGE outside the type's range.
    virtual double VoltsToTemp(double volts) const = 0;
    // °C to volts; raises DQXE_TC_TEMPERATURE_OUT_OF_RANGE outside the type's range.
    virtual double TempToVolts(double celsius) const = 0;
};

}  // namespace dqx

#endif
