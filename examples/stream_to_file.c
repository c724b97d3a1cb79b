/* Streams AIN0 and AIN1 at 1000 scans per second into a CSV file, one scan
 * per row with its time, until SCANS scans are written.
 *   stream_to_file IDENTIFIER STREAM_PORT FILE SCANS                        */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TevorakM.h"

#define CHANNELS 2
#define SCANS_PER_READ 100

int main(int argc, char** argv) {
    const int scanList[CHANNELS] = {0, 2}; /* AIN0, AIN1 */
    double data[CHANNELS * SCANS_PER_READ], rate = 1000;
    char why[DQX_MAX_NAME_SIZE];
    int handle = 0, code, written = 0, s, deviceBacklog = 0, libraryBacklog = 0;
    FILE* out;
    if (argc < 5) {
        fprintf(stderr, "usage: %s IDENTIFIER STREAM_PORT FILE SCANS\n", argv[0]);
        return 2;
    }
    out = fopen(argv[3], "w");
    if (!out) {
        perror(argv[3]);
        return 1;
    }
    DQX_WriteLibraryConfigS("DQX_STREAM_PORT", atoi(argv[2])); /* read when the device opens */
    code = DQX_OpenS("ANY", strchr(argv[1], ':') ? "TCP" : "ANY", argv[1], &handle);
    if (code == DQXE_SUCCESS)
        code = DQX_eStreamStart(handle, SCANS_PER_READ, CHANNELS, scanList, &rate);
    if (code == DQXE_USING_DEFAULT_CALIBRATION)
        code = DQXE_SUCCESS; /* values still come, in volts */
    fprintf(out, "time_s,AIN0,AIN1\n");
    while (code == DQXE_SUCCESS && written < atoi(argv[4])) {
        code = DQX_eStreamRead(handle, data, &deviceBacklog, &libraryBacklog);
        for (s = 0; code == DQXE_SUCCESS && s < SCANS_PER_READ && written < atoi(argv[4]);
             ++s, ++written)
            fprintf(out, "%.6f,%.9g,%.9g\n", written / rate, data[2 * s], data[2 * s + 1]);
    }
    fclose(out);
    if (code != DQXE_SUCCESS) {
        DQX_ErrorToString(code, why);
        fprintf(stderr, "stream_to_file: %s (%d)\n", why, code);
        DQX_CloseAll();
        return 1;
    }
    DQX_eStreamStop(handle);
    DQX_Close(handle);
    printf("%d scans at %g scans/s written to %s\n", written, rate, argv[3]);
    return 0;
}
