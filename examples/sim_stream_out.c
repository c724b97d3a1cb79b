/* Plays a sine on stream-out channel 0 while streaming: 64 values, looped by
 * the device, to DAC0 (volts, 0 to 5), one value per scan of a stream of
 * AIN0 and the channel's entry STREAM_OUT0 at 1000 scans per second, and
 * reads DAC0 meanwhile. Then asks the simulator, over its control port, what
 * it played. The stream-out registers are found by name in the constants
 * file named, else the library's own, or, run from the build tree, the
 * checkout's data/dqx_constants.json.
 *   sim_stream_out address:port stream_port control_port [constants.json]   */
#include <arpa/inet.h>
#include <math.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "TevorakM.h"
#include "example_support.h"

#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif
#define SINE_VALUES 64
#define SCANS_PER_READ 100
#define READS 3
#define DAC0 1000
#define STREAM_OUT0 4800

/* One command to the simulator's control port on 127.0.0.1; the answer line
 * goes to answer. Returns 0 on success. */
static int AskSimulator(int port, const char* command, char* answer, size_t size) {
    struct sockaddr_in address;
    struct timeval timeout = {5, 0};
    size_t used = 0;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0 ||
        send(fd, command, strlen(command), 0) != (ssize_t)strlen(command)) {
        close(fd);
        return -1;
    }
    while (used + 1 < size) {
        ssize_t got = recv(fd, answer + used, size - 1 - used, 0);
        if (got <= 0) break;
        used += (size_t)got;
        if (memchr(answer, '\n', used) != NULL) break;
    }
    answer[used] = '\0';
    answer[strcspn(answer, "\r\n")] = '\0';
    close(fd);
    return used > 0 ? 0 : -1;
}

/* Stops the stream and closes the device after a failure; returns 1. */
static int Abandon(int handle) {
    DQX_Close(handle);
    return 1;
}

int main(int argc, char** argv) {
    const int scanList[2] = {0, STREAM_OUT0}; /* AIN0 and stream-out channel 0 */
    double sine[SINE_VALUES];
    double data[2 * SCANS_PER_READ];
    double rate = 1000.0, dac0 = 0.0;
    char answer[8192];
    int handle = 0, code, i, read, deviceBacklog = 0, libraryBacklog = 0, controlPort;

    if (argc < 4) {
        fprintf(stderr, "usage: %s address:port stream_port control_port [constants.json]\n",
                argv[0]);
        return 2;
    }
    controlPort = atoi(argv[3]);
    /* Stream-out registers are found by name. */
    code = LoadConstants("sim_stream_out", argc > 4 ? argv[4] : NULL, 1);
    if (code != DQXE_SUCCESS) return 1;
    code = DQX_WriteLibraryConfigS(DQX_STREAM_PORT, atoi(argv[2]));
    if (code != DQXE_SUCCESS)
        return ReportFailure("sim_stream_out", "setting DQX_STREAM_PORT", code);
    code = DQX_OpenS("K5", "ETHERNET", argv[1], &handle);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_stream_out", "DQX_OpenS", code);

    /* 2.5 V +- 2 V; a DQX_FLOAT32 target takes volts of a 5 V full scale. */
    for (i = 0; i < SINE_VALUES; ++i) sine[i] = 2.5 + 2.0 * sin(2 * M_PI * i / SINE_VALUES);
    code = DQX_PeriodicStreamOut(handle, 0, DAC0, rate, SINE_VALUES, sine);
    if (code != DQXE_SUCCESS) {
        ReportFailure("sim_stream_out", "DQX_PeriodicStreamOut", code);
        return Abandon(handle);
    }
    printf("DQX_PeriodicStreamOut(channel 0, DAC0, %d-value sine at %g scans/s) -> %d\n",
           SINE_VALUES, rate, code);

    code = DQX_eStreamStart(handle, SCANS_PER_READ, 2, scanList, &rate);
    if (code != DQXE_SUCCESS && code != DQXE_USING_DEFAULT_CALIBRATION) {
        ReportFailure("sim_stream_out", "DQX_eStreamStart", code);
        return Abandon(handle);
    }
    printf("DQX_eStreamStart(AIN0, STREAM_OUT0) -> %d, resolved scan rate %g scans/s\n", code,
           rate);
    for (read = 0; read < READS; ++read) {
        code = DQX_eStreamRead(handle, data, &deviceBacklog, &libraryBacklog);
        if (code != DQXE_SUCCESS) {
            ReportFailure("sim_stream_out", "DQX_eStreamRead", code);
            return Abandon(handle);
        }
    }
    printf("streamed %d scans\n", read * SCANS_PER_READ);
    /* The output the sine drives, read as the device shows it: in volts. */
    code = DQX_eReadAddress(handle, DAC0, DQX_FLOAT32, &dac0);
    if (code != DQXE_SUCCESS) {
        ReportFailure("sim_stream_out", "DQX_eReadAddress(DAC0)", code);
        return Abandon(handle);
    }
    printf("DAC0 reads %.4f V while the sine plays\n", dac0);
    code = DQX_eStreamStop(handle);
    if (code != DQXE_SUCCESS) {
        ReportFailure("sim_stream_out", "DQX_eStreamStop", code);
        return Abandon(handle);
    }
    printf("DQX_eStreamStop -> %d\n", code);

    /* What reached DAC0: 16-bit codes, value x 65535 / 5. */
    if (AskSimulator(controlPort, "played 0 0 0 16\n", answer, sizeof answer) != 0) {
        fprintf(stderr, "sim_stream_out: the simulator's control port %d did not answer\n",
                controlPort);
        return Abandon(handle);
    }
    printf("dqx-sim played on stream-out channel 0: %s\n", answer);
    printf("expected codes of the first values:");
    for (i = 0; i < 16; ++i) printf(" %d", (int)(sine[i] * 65535 / 5));
    printf("\n");
    if (AskSimulator(controlPort, "stream 0\n", answer, sizeof answer) == 0)
        printf("dqx-sim stream state: %s\n", answer);
    code = DQX_Close(handle);
    if (code != DQXE_SUCCESS) return ReportFailure("sim_stream_out", "DQX_Close", code);
    return 0;
}
