// Feeds arbitrary text to the register map and the error constants as a
// constants file: whatever it holds, the answer is an error code, never a
// crash, an out-of-bounds access or a hang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "constants/ErrorInterpreter.h"
#include "constants/ModbusInterpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static auto map = std::make_shared<dqx::ModbusInterpreter>("/nonexistent/dqx_constants.json");
    static auto errors = std::make_shared<dqx::ErrorInterpreter>("/nonexistent/dqx_constants.json");
    try {
        map->LoadFromString(text);
        const char* names[3] = {"AIN0", "DIO7_STATE", "STREAM_OUT0_ENABLE"};
        int addresses[3], types[3];
        try {
            map->NamesToAddresses(3, names, addresses, types);
        } catch (int) {
        }
        try {
            map->LookupConstantValue("K5:STREAM_TARGET", "default");
        } catch (int) {
        }
        map->IsBufferAddress(0);
    } catch (int) {
    }
    try {
        errors->LoadFromString(text);
        errors->GetErrorText(1224);
    } catch (int) {
    }
    return 0;
}
