// The exported thermocouple conversion.
#include "api/CallFrame.h"
#include "api/TevorakM.h"
#include "thermocouple/ThermocoupleConverters.h"

extern "C" {

DQX_API int DQX_TCVoltsToTemp(int ThermocoupleType, double Volts, double ColdJunctionK,
                              double* TemperatureK) {
    // A null TemperatureK returns DQXE_NULL_POINTER before the frame runs, so the converter is
    // never called without somewhere to store its result.
    if (dqx::AnyNull(TemperatureK)) return DQXE_NULL_POINTER;
    // The result is written only if the conversion inside the frame completes.
    return DQX_FRAME({
        *TemperatureK =
            dqx::ThermocoupleConverters::HotJunctionKelvin(ThermocoupleType, Volts, ColdJunctionK);
        return DQXE_SUCCESS;
    });
}

}  // extern "C"
