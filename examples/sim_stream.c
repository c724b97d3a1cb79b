/* Streams from a device for about a second: four analog inputs at 1000 scans
 * per second, read 100 scans at a time, converted to volts with the device's
 * calibration. Prints the scan rate the device resolved, how many scans
 * arrived and the first few scans.
 *   sim_stream address:port stream_port                                    */
#include <stdio.h>
#include <stdlib.h>

#include "TevorakM.h"
#include "example_support.h"

#define CHANNELS 4
#define SCANS_PER_READ 100
#define READS 10

int main(int argc, char** argv) {
    const int scanList[CHANNELS] = {0, 2, 4, 6}; /* AIN0 .. AIN3 */
    double data[CHANNELS * SCANS_PER_READ];
    double rate = 1000.0;
    int handle = 0, code, read, scans = 0, deviceBacklog = 0, libraryBacklog = 0, s, c;

    if (argc < 3) {
        fprintf(stderr, "usage: %s address:port stream_port\n", argv[0]);
        return 2;
    }
    LoadConstants("sim_stream", NULL, 0); /* only for the names of errors */
    /* The stream port is taken when the device is opened. */
    code = DQX_WriteLibraryConfigS(DQX_STREAM_PORT, atoi(argv[2]));
    if (code != DQXE_SUCCESS) return ReportFailure("sim_stream", "setting DQX_STREAM_PORT", code);
    code = DQX_OpenS("K5", "ETHERNET", argv[1], &handle);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_stream", "DQX_OpenS", code);

    code = DQX_eStreamStart(handle, SCANS_PER_READ, CHANNELS, scanList, &rate);
    if (code != DQXE_SUCCESS && code != DQXE_USING_DEFAULT_CALIBRATION) {
        ReportFailure("sim_stream", "DQX_eStreamStart", code);
        DQX_Close(handle);
        return 1;
    }
    printf("DQX_eStreamStart(AIN0..AIN3 at 1000 scans/s) -> %d, resolved scan rate %g scans/s\n",
           code, rate);

    for (read = 0; read < READS; ++read) {
        code = DQX_eStreamRead(handle, data, &deviceBacklog, &libraryBacklog);
        if (code != DQXE_SUCCESS) break;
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
    if (code != DQXE_SUCCESS) {
        ReportFailure("sim_stream", "DQX_eStreamRead", code);
        fprintf(stderr, "sim_stream: %d scans were read before\n", scans);
        DQX_Close(handle); /* stops the stream */
        return 1;
    }
    printf("scans received: %d in %d reads (device backlog %d, library backlog %d scans)\n", scans,
           read, deviceBacklog, libraryBacklog);
    code = DQX_eStreamStop(handle);
    if (code != DQXE_SUCCESS) {
        ReportFailure("sim_stream", "DQX_eStreamStop", code);
        DQX_Close(handle);
        return 1;
    }
    printf("DQX_eStreamStop -> %d\n", code);
    code = DQX_Close(handle);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_stream", "DQX_Close", code);
    return 0;
}
