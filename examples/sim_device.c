/* Opens a device by IP address and port (for example dqx-sim on loopback),
 * reads its attributes, then reads and writes registers by address, by name
 * and as raw feedback packets, and shows how an error is explained. The
 * names come from the constants file named, else the library's own, or, run
 * from the build tree, the checkout's data/dqx_constants.json. The program
 * stops at the first call that fails.
 *   sim_device [address[:port]] [constants file]                          */
#include <stdio.h>

#include "TevorakM.h"
#include "example_support.h"

/* Reads the device's attributes, then round-trips three values of different types. The addresses
   step by two because UINT32 and FLOAT32 values take two 16-bit registers each, so 1001 lies
   unused after the one-register UINT16 at 1000. */
static int by_address(int handle) {
    int type = 0, connection = 0, serial = 0, ip = 0, port = 0, max = 0, code, errorAddress = -1;
    double firmware = 0.0, values[3] = {0.0, 0.0, 0.0};
    const int addresses[3] = {1000, 1002, 1004};
    const int types[3] = {DQX_UINT16, DQX_UINT32, DQX_FLOAT32};
    /* 3000000000 fits UINT32 (up to 4294967295) but not INT32 (up to 2147483647), and 2.5 is exact
       in FLOAT32, so each value should read back unchanged. */
    const double written[3] = {1234.0, 3000000000.0, 2.5};
    char name[DQX_STRING_ALLOCATION_SIZE];

    code = DQX_GetHandleInfo(handle, &type, &connection, &serial, &ip, &port, &max);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_GetHandleInfo", code);
    code = DQX_eReadAddress(handle, 60004, DQX_FLOAT32, &firmware);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_eReadAddress(60004)", code);
    code = DQX_eReadAddressString(handle, 60500, name);
    if (code != DQXE_SUCCESS)
        return ReportFailure("sim_device", "DQX_eReadAddressString(60500)", code);
    printf("  device type %d, connection type %d, serial %d, port %d, max bytes per packet %d\n",
           type, connection, serial, port, max);
    printf("  name \"%s\", firmware %.4f\n", name, firmware);

    /* The write and the read share the address and type arrays, so values[i] is the read-back of
       written[i]. */
    code = DQX_eWriteAddresses(handle, 3, addresses, types, written, &errorAddress);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_eWriteAddresses", code);
    printf("DQX_eWriteAddresses(1000 UINT16, 1002 UINT32, 1004 FLOAT32) -> %d\n", code);
    code = DQX_eReadAddresses(handle, 3, addresses, types, values, &errorAddress);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_eReadAddresses", code);
    printf("DQX_eReadAddresses -> %d: %g %g %g\n", code, values[0], values[1], values[2]);
    return 0;
}

/* The same round trip, by register name; the names resolve only through the constants that main
   loads before it opens the device. */
static int by_name(int handle) {
    const char* names[2] = {"DAC0", "DAC1"};
    const double written[2] = {1.25, 3.5};
    double values[2] = {0.0, 0.0}, serial = 0.0, unknown = 0.0;
    char device_name[DQX_STRING_ALLOCATION_SIZE], why[DQX_MAX_NAME_SIZE];
    int errorAddress = -1, code;

    code = DQX_eWriteNames(handle, 2, names, written, &errorAddress);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_eWriteNames", code);
    printf("DQX_eWriteNames(DAC0 = 1.25, DAC1 = 3.5) -> %d\n", code);
    code = DQX_eReadNames(handle, 2, names, values, &errorAddress);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_eReadNames", code);
    printf("DQX_eReadNames(DAC0, DAC1) -> %d: %g %g\n", code, values[0], values[1]);
    code = DQX_eReadName(handle, "SERIAL_NUMBER", &serial);
    if (code != DQXE_SUCCESS)
        return ReportFailure("sim_device", "DQX_eReadName(SERIAL_NUMBER)", code);
    code = DQX_eReadNameString(handle, "DEVICE_NAME", device_name);
    if (code != DQXE_SUCCESS)
        return ReportFailure("sim_device", "DQX_eReadNameString(DEVICE_NAME)", code);
    printf("  SERIAL_NUMBER %.0f, DEVICE_NAME \"%s\"\n", serial, device_name);

    /* A name the register map does not know is refused, and the text says which. */
    code = DQX_eReadName(handle, "NO_SUCH_REGISTER", &unknown);
    /* The unknown name is expected to fail with exactly DQXE_INVALID_NAME; success or any other
       code makes the example fail. */
    if (code != DQXE_INVALID_NAME) {
        fprintf(stderr, "sim_device: DQX_eReadName(\"NO_SUCH_REGISTER\") returned %d, not %d\n",
                code, DQXE_INVALID_NAME);
        return 1;
    }
    DQX_ErrorToString(code, why);
    printf("DQX_eReadName(\"NO_SUCH_REGISTER\") -> %d: %s\n", code, why);
    return 0;
}

/* Does by hand what the e-calls do: it builds one feedback request of two read frames, sends it,
   then decodes the answer. */
static int raw_packets(int handle) {
    /* FIRMWARE_VERSION (FLOAT32 at 60004) and PRODUCT_ID (UINT16 at 65000). */
    const int addresses[2] = {60004, 65000};
    const int types[2] = {DQX_FLOAT32, DQX_UINT16};
    const int writes[2] = {DQX_READ, DQX_READ};
    const int counts[2] = {1, 1};
    const double none[2] = {0.0, 0.0};
    double values[2] = {0.0, 0.0};
    /* One buffer serves both ways: DQX_MBFBComm replaces the request in it with the response,
       which DQX_UpdateValues then decodes. */
    unsigned char packet[1040];
    int numFrames = 2, errorAddress = -1, code, i;

    code = DQX_AddressesToMBFB(0, addresses, types, writes, counts, none, &numFrames, packet);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_AddressesToMBFB", code);
    printf("DQX_AddressesToMBFB -> %d, request:", code);
    /* Only the first bytes of the request and of the response are printed. */
    for (i = 0; i < 16; ++i) printf(" %02X", packet[i]);
    printf("\n");
    code = DQX_MBFBComm(handle, 1, packet, &errorAddress);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_MBFBComm", code);
    printf("DQX_MBFBComm -> %d, response:", code);
    for (i = 0; i < 14; ++i) printf(" %02X", packet[i]);
    printf("\n");
    /* Decoding needs the same types, directions and counts, in the same order, as the frames were
       built with. */
    code = DQX_UpdateValues(packet, types, writes, counts, 2, values);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_UpdateValues", code);
    printf("DQX_UpdateValues -> %d: firmware %.4f, product id %g\n", code, values[0], values[1]);
    return 0;
}

int main(int argc, char** argv) {
    /* Without an argument the device on loopback at port 502 is used. */
    const char* address = argc > 1 ? argv[1] : "127.0.0.1:502";
    int handle = 0, code;

    /* The constants must be loaded before by_name runs, since its register names resolve through
       them. */
    code = LoadConstants("sim_device", argc > 2 ? argv[2] : NULL, 1);
    if (code != DQXE_SUCCESS) return 1;
    code = DQX_OpenS("ANY", "TCP", address, &handle);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_OpenS", code);
    printf("DQX_OpenS(\"ANY\", \"TCP\", \"%s\") -> %d, handle %d\n", address, code, handle);
    /* The stages run in order and || stops at the first that fails; that stage has already
       reported, so only the handle is closed, and the result of closing is ignored. */
    if (by_address(handle) != 0 || by_name(handle) != 0 || raw_packets(handle) != 0) {
        DQX_Close(handle);
        return 1;
    }
    code = DQX_Close(handle);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_device", "DQX_Close", code);
    printf("DQX_Close -> %d\n", code);
    return 0;
}
