/* Opens a device by IP address and port (for example dqx-sim on loopback),
 * reads its attributes, then reads and writes registers by address, by name
 * and as raw feedback packets, and shows how an error is explained.
 *   sim_device [address[:port]] [constants file]                          */
#include <stdio.h>

#include "TevorakM.h"

static void by_name(int handle) {
    const char* names[2] = {"DAC0", "DAC1"};
    const double written[2] = {1.25, 3.5};
    double values[2] = {0.0, 0.0}, serial = 0.0, unknown = 0.0;
    char device_name[DQX_STRING_ALLOCATION_SIZE], why[DQX_MAX_NAME_SIZE];
    int errorAddress = -1, code;

    code = DQX_eWriteNames(handle, 2, names, written, &errorAddress);
    printf("DQX_eWriteNames(DAC0 = 1.25, DAC1 = 3.5) -> %d\n", code);
    code = DQX_eReadNames(handle, 2, names, values, &errorAddress);
    printf("DQX_eReadNames(DAC0, DAC1) -> %d: %g %g\n", code, values[0], values[1]);
    DQX_eReadName(handle, "SERIAL_NUMBER", &serial);
    DQX_eReadNameString(handle, "DEVICE_NAME", device_name);
    printf("  SERIAL_NUMBER %.0f, DEVICE_NAME \"%s\"\n", serial, device_name);

    code = DQX_eReadName(handle, "NO_SUCH_REGISTER", &unknown);
    DQX_ErrorToString(code, why);
    printf("DQX_eReadName(\"NO_SUCH_REGISTER\") -> %d: %s\n", code, why);
}

static void raw_packets(int handle) {
    /* FIRMWARE_VERSION (FLOAT32 at 60004) and PRODUCT_ID (UINT16 at 65000). */
    const int addresses[2] = {60004, 65000};
    const int types[2] = {DQX_FLOAT32, DQX_UINT16};
    const int writes[2] = {DQX_READ, DQX_READ};
    const int counts[2] = {1, 1};
    const double none[2] = {0.0, 0.0};
    double values[2] = {0.0, 0.0};
    unsigned char packet[1040];
    int numFrames = 2, errorAddress = -1, code, i;

    code = DQX_AddressesToMBFB(0, addresses, types, writes, counts, none, &numFrames, packet);
    printf("DQX_AddressesToMBFB -> %d, request:", code);
    for (i = 0; i < 16; ++i) printf(" %02X", packet[i]);
    code = DQX_MBFBComm(handle, 1, packet, &errorAddress);
    printf("\nDQX_MBFBComm -> %d, response:", code);
    for (i = 0; i < 14; ++i) printf(" %02X", packet[i]);
    code = DQX_UpdateValues(packet, types, writes, counts, 2, values);
    printf("\nDQX_UpdateValues -> %d: firmware %.4f, product id %g\n", code, values[0], values[1]);
}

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

    if (argc > 2) {
        code = DQX_LoadConstantsFromFile(argv[2]);
        printf("DQX_LoadConstantsFromFile(\"%s\") -> %d\n", argv[2], code);
        if (code == DQXE_SUCCESS) by_name(handle);
    }
    raw_packets(handle);
    printf("DQX_Close -> %d\n", DQX_Close(handle));
    return 0;
}
