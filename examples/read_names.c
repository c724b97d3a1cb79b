/* Reads registers by name, all in one request: the names come from the
 * constants file, which also tells each register's type. Without
 * CONSTANTS_FILE the library's own is used, or, run from the build tree, the
 * checkout's data/dqx_constants.json.
 *   read_names IDENTIFIER [CONSTANTS_FILE]                                  */
#include <stdio.h>
#include <string.h>

#include "TevorakM.h"
#include "example_support.h"

int main(int argc, char** argv) {
    const char* names[3] = {"SERIAL_NUMBER", "PRODUCT_ID", "FIRMWARE_VERSION"};
    const char* identifier = argc > 1 ? argv[1] : "ANY";
    double values[3] = {0, 0, 0};
    int handle = 0, errorAddress = -1, i;
    int code = LoadConstants("read_names", argc > 2 ? argv[2] : NULL, 1);
    if (code != DQXE_SUCCESS) return 1;
    code = DQX_OpenS("ANY", strchr(identifier, ':') ? "TCP" : "ANY", identifier, &handle);
    if (code != DQXE_SUCCESS) return ReportFailure("read_names", "DQX_OpenS", code);
    code = DQX_eReadNames(handle, 3, names, values, &errorAddress);
    if (code != DQXE_SUCCESS) {
        ReportFailure("read_names", "DQX_eReadNames", code);
        DQX_Close(handle);
        return 1;
    }
    for (i = 0; i < 3; ++i) printf("%s = %.9g\n", names[i], values[i]);
    code = DQX_Close(handle);
    if (code != DQXE_SUCCESS) return ReportFailure("read_names", "DQX_Close", code);
    return 0;
}
