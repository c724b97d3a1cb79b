/* The public header as a C99 program sees it: every constant usable, every
 * function callable. */
#include "TevorakM.h"

#include <stdio.h>

/* The integer version is the project's, and DQX_VERSION is its major.minor. */
#if DQX_VERSION_MAJOR != DQX_PROJECT_VERSION_MAJOR || \
    DQX_VERSION_MINOR != DQX_PROJECT_VERSION_MINOR || \
    DQX_VERSION_PATCH != DQX_PROJECT_VERSION_PATCH
#error "DQX_VERSION_MAJOR, _MINOR and _PATCH differ from the project version in CMakeLists.txt"
#endif
#if !DQX_VERSION_AT_LEAST(DQX_PROJECT_VERSION_MAJOR, DQX_PROJECT_VERSION_MINOR,          \
                          DQX_PROJECT_VERSION_PATCH) ||                                  \
    !DQX_VERSION_AT_LEAST(1, 0, 0) || !DQX_VERSION_AT_LEAST(0, 99, 99) ||                \
    DQX_VERSION_AT_LEAST(DQX_PROJECT_VERSION_MAJOR, DQX_PROJECT_VERSION_MINOR,           \
                         DQX_PROJECT_VERSION_PATCH + 1) ||                               \
    DQX_VERSION_AT_LEAST(DQX_PROJECT_VERSION_MAJOR, DQX_PROJECT_VERSION_MINOR + 1, 0) || \
    DQX_VERSION_AT_LEAST(DQX_PROJECT_VERSION_MAJOR + 1, 0, 0)
#error "DQX_VERSION_AT_LEAST does not compare versions"
#endif

/* main gives each failed check its own nonzero exit status, so a failing run names its check: 1
   and 2 for reading the version, 3 for reading the log file name, 4 for the null name, 5 for
   logging, 6 and 7 for the version macros. */
int main(void) {
    double version = 0.0;
    /* Sized with the header's own constant for text settings, so the header alone tells a C caller
       how large a buffer to pass. */
    char text[DQX_CONFIG_STRING_SIZE];
    /* These arrays exist only so that every listed constant must compile as an int initializer in
       C99; the (void) casts keep unused-variable warnings away. */
    int types[] = {DQX_UINT16, DQX_UINT32, DQX_INT32, DQX_FLOAT32, DQX_STRING, DQX_BYTE};
    int devices[] = {DQX_dtANY,           DQX_dtK2, DQX_dtK5, DQX_dtKSERIES, DQX_dtGAUGE, DQX_dtPXR,
                     DQX_dtORBILUX_BRIDGE};
    int connections[] = {DQX_ctANY,      DQX_ctUSB,  DQX_ctTCP,
                         DQX_ctETHERNET, DQX_ctWIFI, DQX_ctANY_UDP};
    int statuses[] = {DQX_STREAM_STATUS_RECOVERING, DQX_STREAM_STATUS_RECOVERED,
                      DQX_STREAM_STATUS_BURST_COMPLETE};
    (void)types;
    (void)statuses;
    (void)devices;
    (void)connections;
    if (DQX_ReadLibraryConfigS(DQX_LIBRARY_VERSION, &version) != DQXE_SUCCESS) return 1;
    /* An exact comparison: the number the library returns must be the same double the header
       defines. */
    if (version != DQX_VERSION) return 2;
    /* DQX_VERSION is major.minor, with the minor number in hundredths. */
    if ((int)(DQX_VERSION * 100 + 0.5) != DQX_VERSION_MAJOR * 100 + DQX_VERSION_MINOR) return 6;
    if (!DQX_VERSION_AT_LEAST(1, 21, 0)) return 7;
    if (DQX_ReadLibraryConfigStringS(DQX_DEBUG_LOG_FILE, text) != DQXE_SUCCESS) return 3;
    /* In C, 0 is a null pointer constant, so this passes a null name and expects that refusal
       code. */
    if (DQX_ReadLibraryConfigS(0, &version) != DQXE_NULL_POINTER) return 4;
    /* No log file has been opened in this program, so logging reports that warning code instead of
       success. */
    if (DQX_Log(DQX_INFO, "from C") != DQXE_LOG_FILE_NOT_OPEN) return 5;
    printf("C99 client: version %.2f (%d.%d.%d), log file %s\n", version, DQX_VERSION_MAJOR,
           DQX_VERSION_MINOR, DQX_VERSION_PATCH, text);
    return 0;
}
