/* Reads registers by name, all in one request: the names come from the
 * constants file, which also tells each register's type.
 *   read_names IDENTIFIER [CONSTANTS_FILE]                                  */
#include <stdio.h>
#include <string.h>

#include "TevorakM.h"

int main(int argc, char** argv) {
    const char* names[3] = {"SERIAL_NUMBER", "PRODUCT_ID", "FIRMWARE_VERSION"};
    const char* identifier = argc > 1 ? argv[1] : "ANY";
    double values[3] = {0, 0, 0};
    char why[DQX_MAX_NAME_SIZE];
    int handle = 0, errorAddress = -1, i;
    int code = argc > 2 ? DQX_LoadConstantsFromFile(argv[2]) : DQXE_SUCCESS;
    if (code == DQXE_SUCCESS)
        code = DQX_OpenS("ANY", strchr(identifier, ':') ? "TCP" : "ANY", identifier, &handle);
    if (code == DQXE_SUCCESS) code = DQX_eReadNames(handle, 3, names, values, &errorAddress);
    if (code != DQXE_SUCCESS) {
        DQX_ErrorToString(code, why);
        fprintf(stderr, "read_names: %s (%d)\n", why, code);
        DQX_CloseAll();
        return 1;
    }
    for (i = 0; i < 3; ++i) printf("%s = %.9g\n", names[i], values[i]);
    DQX_Close(handle);
    return 0;
}
