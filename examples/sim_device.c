/* Opens a device by IP address and port (for example dqx-sim on loopback),
 * reads its attributes and a few registers by address, and prints them. */
#include <stdio.h>

#include "TevorakM.h"

int main(int argc, char** argv) {
    const char* address = argc > 1 ? argv[1] : "127.0.0.1:502";
    int handle = 0, type = 0, connection = 0, serial = 0, ip = 0, port = 0, max = 0, code,
        errorAddress = -1;
    double firmware = 0.0, values[3] = {0.0, 0.0, 0.0};
    const int addresses[3] = {1000, 1002, 1004};
    const int types[3] = {DQX_UINT16, DQX_UINT32, DQX_FLOAT32};
    const double written[3] = {1234.0, 3000000000.0, 2.5};
    char name[DQX_STRING_ALLOCATION_SIZE];

    code = DQX_OpenS("ANY", "TCP", address, &handle);
    printf("DQX_OpenS(\"ANY\", \"TCP\", \"%s\") -> %d, handle %d\n", address, code, handle);
    if (code != DQXE_SUCCESS) return 1;
    DQX_GetHandleInfo(handle, &type, &connection, &serial, &ip, &port, &max);
    DQX_eReadAddress(handle, 60004, DQX_FLOAT32, &firmware);
    DQX_eReadAddressString(handle, 60500, name);
    printf("  device type %d, connection type %d, serial %d, port %d, max bytes per packet %d\n",
           type, connection, serial, port, max);
    printf("  name \"%s\", firmware %.4f\n", name, firmware);

    code = DQX_eWriteAddresses(handle, 3, addresses, types, written, &errorAddress);
    printf("DQX_eWriteAddresses(1000 UINT16, 1002 UINT32, 1004 FLOAT32) -> %d\n", code);
    code = DQX_eReadAddresses(handle, 3, addresses, types, values, &errorAddress);
    printf("DQX_eReadAddresses -> %d: %g %g %g\n", code, values[0], values[1], values[2]);
    printf("DQX_Close -> %d\n", DQX_Close(handle));
    return 0;
}
