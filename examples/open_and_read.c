/* Opens a device and reads two registers by address: the serial number
 * (UINT32 at 60028) and the firmware version (FLOAT32 at 60004).
 *   open_and_read IDENTIFIER
 * IDENTIFIER: ANY, an IP address with an optional :port, a serial number or a
 * device name (an address with a port is opened over TCP).                   */
#include <stdio.h>
#include <string.h>

#include "TevorakM.h"
#include "example_support.h"

int main(int argc, char** argv) {
    const char* identifier = argc > 1 ? argv[1] : "ANY";
    const char* link = strchr(identifier, ':') ? "TCP" : "ANY";
    double serial = 0, firmware = 0;
    int handle = 0, code;
    /* Only for the names of errors: the reads go by address. */
    LoadConstants("open_and_read", NULL, 0);
    code = DQX_OpenS("ANY", link, identifier, &handle);
    if (code != DQXE_SUCCESS) return ReportFailure("open_and_read", "DQX_OpenS", code);
    code = DQX_eReadAddress(handle, 60028, DQX_UINT32, &serial);
    if (code == DQXE_SUCCESS) code = DQX_eReadAddress(handle, 60004, DQX_FLOAT32, &firmware);
    if (code != DQXE_SUCCESS) {
        ReportFailure("open_and_read", "DQX_eReadAddress", code);
        DQX_Close(handle);
        return 1;
    }
    printf("serial number %.0f, firmware %.4f\n", serial, firmware);
    code = DQX_Close(handle);
    if (code != DQXE_SUCCESS) return ReportFailure("open_and_read", "DQX_Close", code);
    return 0;
}
