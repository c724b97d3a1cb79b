/* Loads the library, prints its version and a few settings, and shows that a
 * misspelt setting name gives a clear error code. */
#include <stdio.h>

#include "TevorakM.h"

static int report(const char* what, int code) {
    if (code != DQXE_SUCCESS) printf("%s failed: %d\n", what, code);
    return code;
}

int main(void) {
    double value = 0.0;
    char text[DQX_CONFIG_STRING_SIZE];
    const char* numeric[] = {DQX_SEND_RECEIVE_TIMEOUT_MS, DQX_STREAM_PORT, DQX_DEBUG_LOG_LEVEL,
                             DQX_STREAM_SLEEP_FACTOR};
    size_t i;

    if (report("version", DQX_ReadLibraryConfigS(DQX_LIBRARY_VERSION, &value))) return 1;
    printf("DQX library version %.2f\n", value);

    for (i = 0; i < sizeof(numeric) / sizeof(numeric[0]); ++i) {
        if (report(numeric[i], DQX_ReadLibraryConfigS(numeric[i], &value))) return 1;
        printf("%-40s %g\n", numeric[i], value);
    }
    if (report(DQX_DEBUG_LOG_FILE, DQX_ReadLibraryConfigStringS(DQX_DEBUG_LOG_FILE, text)))
        return 1;
    printf("%-40s %s\n", DQX_DEBUG_LOG_FILE, text);

    printf("reading DQX_NO_SUCH_SETTING gives %d (DQXE_UNKNOWN_CONFIG_NAME is %d)\n",
           DQX_ReadLibraryConfigS("DQX_NO_SUCH_SETTING", &value), DQXE_UNKNOWN_CONFIG_NAME);
    return 0;
}
