/* Writes two registers by name in one request, then reads them back.
 *   write_registers IDENTIFIER [CONSTANTS_FILE]                             */
#include <stdio.h>
#include <string.h>

#include "TevorakM.h"

int main(int argc, char** argv) {
    const char* names[2] = {"USER_SCRATCH0", "USER_SCRATCH1"};
    const double written[2] = {1234, 5678};
    const char* identifier = argc > 1 ? argv[1] : "ANY";
    double values[2] = {0, 0};
    char why[DQX_MAX_NAME_SIZE];
    int handle = 0, errorAddress = -1;
    int code = argc > 2 ? DQX_LoadConstantsFromFile(argv[2]) : DQXE_SUCCESS;
    if (code == DQXE_SUCCESS)
        code = DQX_OpenS("ANY", strchr(identifier, ':') ? "TCP" : "ANY", identifier, &handle);
    if (code == DQXE_SUCCESS) code = DQX_eWriteNames(handle, 2, names, written, &errorAddress);
    if (code == DQXE_SUCCESS) code = DQX_eReadNames(handle, 2, names, values, &errorAddress);
    if (code != DQXE_SUCCESS) {
        DQX_ErrorToString(code, why);
        fprintf(stderr, "write_registers: %s (%d)\n", why, code);
        DQX_CloseAll();
        return 1;
    }
    printf("USER_SCRATCH0 = %.0f, USER_SCRATCH1 = %.0f\n", values[0], values[1]);
    DQX_Close(handle);
    return 0;
}
