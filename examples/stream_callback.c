/* Streams AIN0 at 1000 scans per second and takes the data in a callback,
 * which the library calls from its own thread each time a read's worth of
 * scans is there. The main thread only waits.
 *   stream_callback IDENTIFIER STREAM_PORT                                  */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "TevorakM.h"
#include "example_support.h"

#define SCANS_PER_READ 100

struct Context {
    int handle;
    atomic_int scans; /* written by the library's callback thread */
    atomic_int lastCode;
};

static void OnScans(void* argument) {
    struct Context* context = (struct Context*)argument;
    double data[SCANS_PER_READ];
    int deviceBacklog = 0, libraryBacklog = 0;
    int code = DQX_eStreamRead(context->handle, data, &deviceBacklog, &libraryBacklog);
    /* The first failure is kept: it says why the stream ended. */
    if (code != DQXE_SUCCESS && context->lastCode == DQXE_SUCCESS) context->lastCode = code;
    if (code == DQXE_SUCCESS) context->scans += SCANS_PER_READ;
}

int main(int argc, char** argv) {
    const int scanList[1] = {0};
    struct Context context = {0, 0, 0};
    double rate = 1000;
    const char* failed = "DQX_OpenS";
    int code, i;
    if (argc < 3) {
        fprintf(stderr, "usage: %s IDENTIFIER STREAM_PORT\n", argv[0]);
        return 2;
    }
    LoadConstants("stream_callback", NULL, 0); /* only for the names of errors */
    code = DQX_WriteLibraryConfigS(DQX_STREAM_PORT, atoi(argv[2]));
    if (code != DQXE_SUCCESS)
        return ReportFailure("stream_callback", "setting DQX_STREAM_PORT", code);
    code = DQX_OpenS("ANY", strchr(argv[1], ':') ? "TCP" : "ANY", argv[1], &context.handle);
    if (code != DQXE_SUCCESS) return ReportFailure("stream_callback", "DQX_OpenS", code);
    failed = "DQX_eStreamStart";
    code = DQX_eStreamStart(context.handle, SCANS_PER_READ, 1, scanList, &rate);
    if (code == DQXE_USING_DEFAULT_CALIBRATION) code = DQXE_SUCCESS; /* volts still come */
    if (code == DQXE_SUCCESS) {
        failed = "DQX_SetStreamCallback";
        code = DQX_SetStreamCallback(context.handle, OnScans, &context);
    }
    for (i = 0; code == DQXE_SUCCESS && i < 100 && context.scans < 1000 &&
                context.lastCode == DQXE_SUCCESS;
         ++i)
        usleep(20000);
    /* Once this returns, the callback is not running and will not run again. */
    if (code == DQXE_SUCCESS) code = DQX_SetStreamCallback(context.handle, NULL, NULL);
    if (code == DQXE_SUCCESS && context.lastCode != DQXE_SUCCESS) {
        failed = "DQX_eStreamRead in the callback";
        code = context.lastCode;
    }
    if (code == DQXE_SUCCESS) {
        failed = "DQX_eStreamStop";
        code = DQX_eStreamStop(context.handle);
    }
    if (code != DQXE_SUCCESS) {
        ReportFailure("stream_callback", failed, code);
        DQX_Close(context.handle);
        return 1;
    }
    printf("the callback took %d scans\n", context.scans);
    code = DQX_Close(context.handle);
    if (code != DQXE_SUCCESS) return ReportFailure("stream_callback", "DQX_Close", code);
    return 0;
}
