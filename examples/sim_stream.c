/* Streams from a device for about a second: four analog inputs at 1000 scans
 * per second, read 100 scans at a time, converted to volts with the device's
 * calibration. Prints the scan rate the device resolved, how many scans
 * arrived and the first few scans.
 *   sim_stream address:port stream_port                                    */
#include <stdio.h>
#include <stdlib.h>

#include "TevorakM.h"

#define CHANNELS 4
#define SCANS_PER_READ 100
#define READS 10

int main(int argc, char** argv) {
    const int scanList[CHANNELS] = {0, 2, 4, 6}; /* AIN0 .. AIN3 */
    double data[CHANNELS * SCANS_PER_READ];
    double rate = 1000.0;
    char why[DQX_MAX_NAME_SIZE];
    int handle = 0, code, read, scans = 0, deviceBacklog = 0, libraryBacklog = 0, s, c;

    if (argc < 3) {
        fprintf(stderr, "usage: %s address:port stream_port\n", argv[0]);
        return 2;
    }
    /* The stream port is taken when the device is opened. */
    DQX_WriteLibraryConfigS("DQX_STREAM_PORT", atoi(argv[2]));
    code = DQX_OpenS("K5", "ETHERNET", argv[1], &handle);
    if (code != DQXE_SUCCESS) {
        DQX_ErrorToString(code, why);
        printf("DQX_OpenS(%s) -> %d: %s\n", argv[1], code, why);
        return 1;
    }

    code = DQX_eStreamStart(handle, SCANS_PER_READ, CHANNELS, scanList, &rate);
    printf("DQX_eStreamStart(AIN0..AIN3 at 1000 scans/s) -> %d, resolved scan rate %g scans/s\n",
           code, rate);
    if (code != DQXE_SUCCESS && code != DQXE_USING_DEFAULT_CALIBRATION) return 1;

    for (read = 0; read < READS; ++read) {
        code = DQX_eStreamRead(handle, data, &deviceBacklog, &libraryBacklog);
        if (code != DQXE_SUCCESS) {
            DQX_ErrorToString(code, why);
            printf("DQX_eStreamRead -> %d: %s\n", code, why);
            break;
        }
        if (read == 0) {
            printf("first scans (volts):\n");
            for (s = 0; s < 5; ++s) {
                printf("  scan %d:", s);
                for (c = 0; c < CHANNELS; ++c) printf(" %+.6f", data[s * CHANNELS + c]);
                printf("\n");
            }
        }
        scans += SCANS_PER_READ;
    }
    printf("scans received: %d in %d reads (device backlog %d, library backlog %d scans)\n", scans,
           read, deviceBacklog, libraryBacklog);
    printf("DQX_eStreamStop -> %d\n", DQX_eStreamStop(handle));
    DQX_CloseAll();
    return code == DQXE_SUCCESS ? 0 : 1;
}
