// The exported settings and debug-log calls.
#include <cstring>
#include <string>

#include "api/CallFrame.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "log/Logger.h"

using dqx::AnyNull;
using dqx::LibraryConfigurations;
using dqx::Logger;

extern "C" {

// Names that WriteNumeric does not recognise come back as DQXE_UNKNOWN_CONFIG_NAME.
DQX_API int DQX_WriteLibraryConfigS(const char* Parameter, double Value) {
    if (AnyNull(Parameter)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        if (!LibraryConfigurations::GetInstance()->WriteNumeric(Parameter, Value))
            return DQXE_UNKNOWN_CONFIG_NAME;
        return DQXE_SUCCESS;
    });
}

// The text-valued setting is tried first. If the name is not one, WriteFromText gets the text, and
// DQXE_UNKNOWN_CONFIG_NAME is returned only if both refuse it.
DQX_API int DQX_WriteLibraryConfigStringS(const char* Parameter, const char* String) {
    if (AnyNull(Parameter, String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
        if (settings->WriteTextItem(Parameter, String)) return DQXE_SUCCESS;
        if (!settings->WriteFromText(Parameter, String)) return DQXE_UNKNOWN_CONFIG_NAME;
        return DQXE_SUCCESS;
    });
}

// The library version is matched case-insensitively and answered from a constant, without calling
// ReadNumeric.
DQX_API int DQX_ReadLibraryConfigS(const char* Parameter, double* Value) {
    if (AnyNull(Parameter, Value)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        if (dqx::EqualsIgnoreCase(Parameter, DQX_LIBRARY_VERSION)) {
            *Value = LibraryConfigurations::kLibraryVersion;
            return DQXE_SUCCESS;
        }
        *Value = LibraryConfigurations::GetInstance()->ReadNumeric(Parameter);
        return DQXE_SUCCESS;
    });
}

// At most DQX_CONFIG_STRING_SIZE - 1 characters are copied and the terminator is always written,
// so String needs DQX_CONFIG_STRING_SIZE bytes. For example, with a size of 8, a 10-character text
// copies 7 characters and puts the terminator at index 7.
DQX_API int DQX_ReadLibraryConfigStringS(const char* Parameter, char* String) {
    if (AnyNull(Parameter, String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::string text;
        if (!LibraryConfigurations::GetInstance()->ReadTextItem(Parameter, &text))
            return DQXE_UNKNOWN_CONFIG_NAME;
        size_t copied =
            text.size() < DQX_CONFIG_STRING_SIZE - 1 ? text.size() : DQX_CONFIG_STRING_SIZE - 1;
        std::memset(String, 0, copied);
        std::memcpy(String, text.data(), copied);
        String[copied] = '\0';
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_LoadConfigurationFile(const char* FileName) {
    if (AnyNull(FileName)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        LibraryConfigurations::GetInstance()->LoadConfigurationFile(FileName);
        return DQXE_SUCCESS;
    });
}

// Returns the log writer's state after writing, so a failing log file shows up in the result.
DQX_API int DQX_Log(int Level, const char* String) {
    if (AnyNull(String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::shared_ptr<Logger> logger = Logger::GetInstance();
        logger->Log(Level, String);
        return logger->GetWriterState();
    });
}

// The file is reset only while the writer state is DQXE_SUCCESS. Otherwise that state is returned
// and nothing is reset.
DQX_API int DQX_ResetLog(void) {
    return DQX_FRAME({
        std::shared_ptr<Logger> logger = Logger::GetInstance();
        int state = logger->GetWriterState();
        if (state != DQXE_SUCCESS) return state;
        logger->ResetFile();
        return DQXE_SUCCESS;
    });
}

}  // extern "C"
