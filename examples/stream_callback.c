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
    context->lastCode = DQX_eStreamRead(context->handle, data, &deviceBacklog, &libraryBacklog);
    if (context->lastCode == DQXE_SUCCESS) context->scans += SCANS_PER_READ;
}

int main(int argc, char** argv) {
    const int scanList[1] = {0};
    struct Context context = {0, 0, 0};
    double rate = 1000;
    char why[DQX_MAX_NAME_SIZE];
    int code, i;
    if (argc < 3) {
        fprintf(stderr, "usage: %s IDENTIFIER STREAM_PORT\n", argv[0]);
        return 2;
    }
    DQX_WriteLibraryConfigS("DQX_STREAM_PORT", atoi(argv[2]));
    code = DQX_OpenS("ANY", strchr(argv[1], ':') ? "TCP" : "ANY", argv[1], &context.handle);
    if (code == DQXE_SUCCESS)
        code = DQX_eStreamStart(context.handle, SCANS_PER_READ, 1, scanList, &rate);
    if (code == DQXE_USING_DEFAULT_CALIBRATION) code = DQXE_SUCCESS;
    if (code == DQXE_SUCCESS) code = DQX_SetStreamCallback(context.handle, OnScans, &context);
    for (i = 0; code == DQXE_SUCCESS && i < 100 && context.scans < 1000; ++i) usleep(20000);
    /* Once this returns, the callback is not running and will not run again. */
    if (code == DQXE_SUCCESS) code = DQX_SetStreamCallback(context.handle, NULL, NULL);
    if (code != DQXE_SUCCESS || context.lastCode != DQXE_SUCCESS) {
        DQX_ErrorToString(code != DQXE_SUCCESS ? code : context.lastCode, why);
        fprintf(stderr, "stream_callback: %s\n", why);
        DQX_CloseAll();
        return 1;
    }
    printf("the callback took %d scans\n", context.scans);
    DQX_eStreamStop(context.handle);
    DQX_Close(context.handle);
    return 0;
}
