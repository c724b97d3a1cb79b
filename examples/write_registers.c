/* Writes two registers by name in one request, then reads them back. Without
 * CONSTANTS_FILE the names come from the library's own constants file, or,
 * run from the build tree, from the checkout's data/dqx_constants.json.
 *   write_registers IDENTIFIER [CONSTANTS_FILE]                             */
#include <stdio.h>
#include <string.h>

#include "TevorakM.h"
#include "example_support.h"

int main(int argc, char** argv) {
    const char* names[2] = {"USER_SCRATCH0", "USER_SCRATCH1"};
    const double written[2] = {1234, 5678};
    const char* identifier = argc > 1 ? argv[1] : "ANY";
    double values[2] = {0, 0};
    const char* failed = "DQX_eWriteNames";
    int handle = 0, errorAddress = -1;
    int code = LoadConstants("write_registers", argc > 2 ? argv[2] : NULL, 1);
    if (code != DQXE_SUCCESS) return 1;
    code = DQX_OpenS("ANY", strchr(identifier, ':') ? "TCP" : "ANY", identifier, &handle);
    if (code != DQXE_SUCCESS) return ReportFailure("write_registers", "DQX_OpenS", code);
    code = DQX_eWriteNames(handle, 2, names, written, &errorAddress);
    if (code == DQXE_SUCCESS) {
        failed = "DQX_eReadNames";
        code = DQX_eReadNames(handle, 2, names, values, &errorAddress);
    }
    if (code != DQXE_SUCCESS) {
        ReportFailure("write_registers", failed, code);
        DQX_Close(handle);
        return 1;
    }
    printf("USER_SCRATCH0 = %.0f, USER_SCRATCH1 = %.0f\n", values[0], values[1]);
    code = DQX_Close(handle);
    if (code != DQXE_SUCCESS) return ReportFailure("write_registers", "DQX_Close", code);
    return 0;
}
