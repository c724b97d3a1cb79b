/* Streams AIN0 and AIN1 at 1000 scans per second into a CSV file, one scan
 * per row with its time, until SCANS scans are written. When the stream
 * fails, the rows before the failure stay in the file.
 *   stream_to_file IDENTIFIER STREAM_PORT FILE SCANS                        */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TevorakM.h"
#include "example_support.h"

#define CHANNELS 2
#define SCANS_PER_READ 100

int main(int argc, char** argv) {
    const int scanList[CHANNELS] = {0, 2}; /* AIN0, AIN1 */
    double data[CHANNELS * SCANS_PER_READ], rate = 1000;
    const char* failed = "DQX_eStreamStart";
    int handle = 0, code, written = 0, wanted, s, deviceBacklog = 0, libraryBacklog = 0;
    FILE* out;
    if (argc < 5) {
        fprintf(stderr, "usage: %s IDENTIFIER STREAM_PORT FILE SCANS\n", argv[0]);
        return 2;
    }
    wanted = atoi(argv[4]);
    LoadConstants("stream_to_file", NULL, 0); /* only for the names of errors */
    code = DQX_WriteLibraryConfigS(DQX_STREAM_PORT, atoi(argv[2])); /* read when the device opens */
    if (code != DQXE_SUCCESS)
        return ReportFailure("stream_to_file", "setting DQX_STREAM_PORT", code);
    code = DQX_OpenS("ANY", strchr(argv[1], ':') ? "TCP" : "ANY", argv[1], &handle);
    if (code != DQXE_SUCCESS) return ReportFailure("stream_to_file", "DQX_OpenS", code);
    out = fopen(argv[3], "w");
    if (!out) {
        perror(argv[3]);
        DQX_Close(handle);
        return 1;
    }
    code = DQX_eStreamStart(handle, SCANS_PER_READ, CHANNELS, scanList, &rate);
    if (code == DQXE_USING_DEFAULT_CALIBRATION)
        code = DQXE_SUCCESS; /* values still come, in volts */
    fprintf(out, "time_s,AIN0,AIN1\n");
    while (code == DQXE_SUCCESS && written < wanted) {
        failed = "DQX_eStreamRead";
        code = DQX_eStreamRead(handle, data, &deviceBacklog, &libraryBacklog);
        for (s = 0; code == DQXE_SUCCESS && s < SCANS_PER_READ && written < wanted; ++s, ++written)
            fprintf(out, "%.6f,%.9g,%.9g\n", written / rate, data[2 * s], data[2 * s + 1]);
    }
    if (code == DQXE_SUCCESS) {
        failed = "DQX_eStreamStop";
        code = DQX_eStreamStop(handle);
    }
    if (fclose(out) != 0 && code == DQXE_SUCCESS) {
        perror(argv[3]);
        DQX_Close(handle);
        return 1;
    }
    if (code != DQXE_SUCCESS) {
        ReportFailure("stream_to_file", failed, code);
        fprintf(stderr, "stream_to_file: %d scans were written to %s before\n", written, argv[3]);
        DQX_Close(handle);
        return 1;
    }
    code = DQX_Close(handle);
    if (code != DQXE_SUCCESS) return ReportFailure("stream_to_file", "DQX_Close", code);
    printf("%d scans at %g scans/s written to %s\n", written, rate, argv[3]);
    return 0;
}
