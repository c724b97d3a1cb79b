/* Opens the software-only demo device and uses the register calls on it: the
 * demo device accepts every write and answers every read with zeros, so an
 * application can be exercised without hardware. Array calls need the
 * register map, so the constants file is loaded first:
 *   demo_device [constants file]                                          */
#include <stdio.h>

#include "TevorakM.h"

static int check(const char* what, int code) {
    printf("%-44s -> %d\n", what, code);
    return code;
}

int main(int argc, char** argv) {
    int handle = 0, type = 0, connection = 0, serial = 0, ip = 0, port = 0, max = 0,
        errorAddress = -1;
    double value = 0.0, array[4] = {1.0, 2.0, 3.0, 4.0};
    char name[DQX_STRING_ALLOCATION_SIZE];

    if (argc > 1)
        check("DQX_LoadConstantsFromFile", DQX_LoadConstantsFromFile(argv[1]));
    else
        DQX_LoadConstants();
    if (check("DQX_OpenS(\"ANY\", \"ANY\", \"DQX_DEMO_MODE\")",
              DQX_OpenS("ANY", "ANY", DQX_DEMO_MODE, &handle)))
        return 1;
    check("DQX_GetHandleInfo",
          DQX_GetHandleInfo(handle, &type, &connection, &serial, &ip, &port, &max));
    printf("  handle %d: device type %d, connection type %d, serial %d, max bytes per packet %d\n",
           handle, type, connection, serial, max);

    check("DQX_eWriteAddress(1000, FLOAT32, 2.5)",
          DQX_eWriteAddress(handle, 1000, DQX_FLOAT32, 2.5));
    check("DQX_eReadAddress(1000, FLOAT32)", DQX_eReadAddress(handle, 1000, DQX_FLOAT32, &value));
    printf("  read back %g (the demo device forgets writes)\n", value);
    check("DQX_eWriteAddressArray(2000, UINT16, 4 values)",
          DQX_eWriteAddressArray(handle, 2000, DQX_UINT16, 4, array, &errorAddress));
    check("DQX_eReadAddressArray(2000, UINT16, 4 values)",
          DQX_eReadAddressArray(handle, 2000, DQX_UINT16, 4, array, &errorAddress));
    printf("  values %g %g %g %g\n", array[0], array[1], array[2], array[3]);
    check("DQX_eReadAddressString(60500)", DQX_eReadAddressString(handle, 60500, name));
    check("DQX_eReadAddress(1000, STRING) is refused",
          DQX_eReadAddress(handle, 1000, DQX_STRING, &value));
    check("DQX_Close", DQX_Close(handle));
    check("DQX_eReadAddress after close", DQX_eReadAddress(handle, 1000, DQX_FLOAT32, &value));
    return 0;
}
