/* Opens the software-only demo device and uses the register calls on it: the
 * demo device accepts every write and answers every read with zeros, so an
 * application can be exercised without hardware. Array calls need the
 * register map, so the constants file is loaded first: the one named, else
 * the library's own, or, run from the build tree, the checkout's
 * data/dqx_constants.json. Each call is printed with its code; the program
 * stops at the first call that fails, and shows two calls the library refuses.
 *   demo_device [constants file]                                          */
#include <stdio.h>

#include "TevorakM.h"
#include "example_support.h"

/* Prints a call that succeeded; reports one that failed. Returns 0 on failure. */
static int Succeeded(const char* what, int code) {
    if (code != DQXE_SUCCESS) {
        ReportFailure("demo_device", what, code);
        return 0;
    }
    printf("%-44s -> %d\n", what, code);
    return 1;
}

/* Prints a call the library refused with the expected code; reports any
 * other outcome. Returns 0 when it was not refused so. */
static int Refused(const char* what, int code, int expected) {
    char why[DQX_MAX_NAME_SIZE];
    if (code != expected) {
        fprintf(stderr, "demo_device: %s returned %d instead of refusing with %d\n", what, code,
                expected);
        return 0;
    }
    DQX_ErrorToString(code, why);
    printf("%-44s -> %d (%s), as expected\n", what, code, why);
    return 1;
}

/* The register calls on the open demo device; 0 when one of them failed. */
static int UseDevice(int handle) {
    int type = 0, connection = 0, serial = 0, ip = 0, port = 0, max = 0, errorAddress = -1;
    double value = 0.0, array[4] = {1.0, 2.0, 3.0, 4.0};
    char name[DQX_STRING_ALLOCATION_SIZE];

    if (!Succeeded("DQX_GetHandleInfo",
                   DQX_GetHandleInfo(handle, &type, &connection, &serial, &ip, &port, &max)))
        return 0;
    printf("  handle %d: device type %d, connection type %d, serial %d, max bytes per packet %d\n",
           handle, type, connection, serial, max);

    if (!Succeeded("DQX_eWriteAddress(1000, FLOAT32, 2.5)",
                   DQX_eWriteAddress(handle, 1000, DQX_FLOAT32, 2.5)) ||
        !Succeeded("DQX_eReadAddress(1000, FLOAT32)",
                   DQX_eReadAddress(handle, 1000, DQX_FLOAT32, &value)))
        return 0;
    printf("  read back %g (the demo device forgets writes)\n", value);
    if (!Succeeded("DQX_eWriteAddressArray(2000, UINT16, 4 values)",
                   DQX_eWriteAddressArray(handle, 2000, DQX_UINT16, 4, array, &errorAddress)) ||
        !Succeeded("DQX_eReadAddressArray(2000, UINT16, 4 values)",
                   DQX_eReadAddressArray(handle, 2000, DQX_UINT16, 4, array, &errorAddress)))
        return 0;
    printf("  values %g %g %g %g\n", array[0], array[1], array[2], array[3]);
    if (!Succeeded("DQX_eReadAddressString(60500)", DQX_eReadAddressString(handle, 60500, name)))
        return 0;
    printf("  name \"%s\"\n", name);
    return Refused("DQX_eReadAddress(1000, STRING) is refused",
                   DQX_eReadAddress(handle, 1000, DQX_STRING, &value),
                   DQXE_STRING_TYPE_NOT_ALLOWED);
}

int main(int argc, char** argv) {
    int handle = 0;
    double value = 0.0;

    if (LoadConstants("demo_device", argc > 1 ? argv[1] : NULL, 1) != DQXE_SUCCESS) return 1;
    if (!Succeeded("DQX_OpenS(\"ANY\", \"ANY\", \"DQX_DEMO_MODE\")",
                   DQX_OpenS("ANY", "ANY", DQX_DEMO_MODE, &handle)))
        return 1;
    if (!UseDevice(handle)) {
        DQX_Close(handle);
        return 1;
    }
    if (!Succeeded("DQX_Close", DQX_Close(handle))) return 1;
    return Refused("DQX_eReadAddress after close",
                   DQX_eReadAddress(handle, 1000, DQX_FLOAT32, &value), DQXE_HANDLE_NOT_OPEN)
               ? 0
               : 1;
}
