/* What the example programs share: loading the constants file and reporting
 * a failed call.
 *
 * The constants file holds the register map (names such as SERIAL_NUMBER) and
 * the names of the error codes: DQX_ErrorToString() names a code only once
 * it is loaded. The library loads its own copy from its data directory
 * (DQX_DATA_DIRECTORY) by itself once it is installed; a program run from the
 * build tree finds the checkout's data/dqx_constants.json here instead. */
#ifndef DQX_EXAMPLES_EXAMPLE_SUPPORT_H
#define DQX_EXAMPLES_EXAMPLE_SUPPORT_H

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "TevorakM.h"

/* Reports a failed call on standard error, naming the error, and returns 1,
 * the exit status of a program that failed. */
static inline int ReportFailure(const char* program, const char* what, int code) {
    char why[DQX_MAX_NAME_SIZE];
    DQX_ErrorToString(code, why);
    fprintf(stderr, "%s: %s failed: %s (%d)\n", program, what, why, code);
    return 1;
}

/* Loads the constants file: the one named, when path is not NULL; else the
 * library's own; else the first found beside this program, as the library
 * is laid out when installed (<prefix>/bin and <prefix>/share/Tevorak/DQX)
 * or as the examples are built in a checkout (build/<kind>/ and data/).
 * Returns 0 or the code of the failed load; with report set, a failure is
 * reported on standard error, naming the files tried. */
static inline int LoadConstants(const char* program, const char* path, int report) {
    static const char* const besideProgram[] = {
        "/../share/Tevorak/DQX/dqx_constants.json",
        "/../../data/dqx_constants.json",
    };
    char directory[PATH_MAX], candidate[PATH_MAX + 64], why[DQX_MAX_NAME_SIZE];
    int address = 0, type = 0, code;
    ssize_t length;
    char* slash;
    size_t i;

    if (path != NULL) {
        code = DQX_LoadConstantsFromFile(path);
        if (code != DQXE_SUCCESS && report) {
            DQX_ErrorToString(code, why);
            fprintf(stderr, "%s: the constants file %s could not be loaded: %s (%d)\n", program,
                    path, why, code);
        }
        return code;
    }
    /* A name lookup loads the library's own file, or tells why it could not. */
    code = DQX_NameToAddress("SERIAL_NUMBER", &address, &type);
    if (code != DQXE_CONSTANTS_FILE_NOT_FOUND && code != DQXE_INVALID_CONSTANTS_FILE)
        return DQXE_SUCCESS;
    DQX_ErrorToString(code, why);
    length = readlink("/proc/self/exe", directory, sizeof directory - 1);
    directory[length > 0 ? length : 0] = '\0';
    slash = strrchr(directory, '/');
    if (slash != NULL) {
        *slash = '\0';
        for (i = 0; i < sizeof besideProgram / sizeof besideProgram[0]; ++i) {
            snprintf(candidate, sizeof candidate, "%s%s", directory, besideProgram[i]);
            if (access(candidate, R_OK) == 0 &&
                DQX_LoadConstantsFromFile(candidate) == DQXE_SUCCESS)
                return DQXE_SUCCESS;
        }
    }
    if (report) {
        fprintf(stderr,
                "%s: the library's own constants file (in its data directory, "
                "%s for an install under /usr/local) could not be loaded: %s (%d)\n",
                program, DQX_DATA_DIRECTORY, why, code);
        for (i = 0; slash != NULL && i < sizeof besideProgram / sizeof besideProgram[0]; ++i)
            fprintf(stderr, "%s: nor could %s%s be loaded\n", program, directory, besideProgram[i]);
        fprintf(stderr, "%s: name the constants file (dqx_constants.json) as the last argument\n",
                program);
    }
    return code;
}

#endif
