/* Loads the library, prints its version and a few settings, and shows that a
 * misspelt setting name gives a clear error code. */
#include <stdio.h>

#include "TevorakM.h"
#include "example_support.h"

int main(void) {
    double value = 0.0;
    char text[DQX_CONFIG_STRING_SIZE], why[DQX_MAX_NAME_SIZE];
    /* These four settings are read as numbers; DQX_DEBUG_LOG_FILE is text and needs the string
       reader below. */
    const char* numeric[] = {DQX_SEND_RECEIVE_TIMEOUT_MS, DQX_STREAM_PORT, DQX_DEBUG_LOG_LEVEL,
                             DQX_STREAM_SLEEP_FACTOR};
    size_t i;
    int code;

    LoadConstants("version", NULL, 0); /* only for the names of errors */
    code = DQX_ReadLibraryConfigS(DQX_LIBRARY_VERSION, &value);
    if (code != DQXE_SUCCESS) return ReportFailure("version", DQX_LIBRARY_VERSION, code);
    /* The version loaded at run time is shown beside the one from the header compiled in, so a
       mismatch is visible. */
    printf("DQX library version %.2f (this program was built with the header of %d.%d.%d)\n", value,
           DQX_VERSION_MAJOR, DQX_VERSION_MINOR, DQX_VERSION_PATCH);

    /* sizeof the array over sizeof one entry counts its four names. */
    for (i = 0; i < sizeof(numeric) / sizeof(numeric[0]); ++i) {
        code = DQX_ReadLibraryConfigS(numeric[i], &value);
        if (code != DQXE_SUCCESS) return ReportFailure("version", numeric[i], code);
        printf("%-40s %g\n", numeric[i], value);
    }
    code = DQX_ReadLibraryConfigStringS(DQX_DEBUG_LOG_FILE, text);
    if (code != DQXE_SUCCESS) return ReportFailure("version", DQX_DEBUG_LOG_FILE, code);
    printf("%-40s %s\n", DQX_DEBUG_LOG_FILE, text);

    code = DQX_ReadLibraryConfigS("DQX_NO_SUCH_SETTING", &value);
    /* Only DQXE_UNKNOWN_CONFIG_NAME counts as the expected result; success or any other code ends
       the program with 1. */
    if (code != DQXE_UNKNOWN_CONFIG_NAME) {
        fprintf(stderr, "version: reading DQX_NO_SUCH_SETTING returned %d, not %d\n", code,
                DQXE_UNKNOWN_CONFIG_NAME);
        return 1;
    }
    DQX_ErrorToString(code, why);
    printf("reading DQX_NO_SUCH_SETTING gives %d (%s)\n", code, why);
    return 0;
}
