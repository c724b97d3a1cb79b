/* Leaves everything running and ends: opens a device, registers a reconnect
 * callback, starts a periodic stream-out, a stream with a callback and an
 * interval timer, then either returns from main with the library loaded, or
 * first unloads the library with dlclose. Nothing is stopped or closed: the
 * library's own teardown must end every thread and free everything, so that
 * the process ends cleanly under the sanitizers.
 *   teardown_program exit|dlclose library.so address:port stream_port constants.json */
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "TevorakM.h"

#define DAC0 1000
#define STREAM_OUT0 4800

/* The calls used, looked up in the loaded library. */
struct Api {
    int (*WriteLibraryConfigS)(const char*, double);
    int (*LoadConstantsFromFile)(const char*);
    int (*OpenS)(const char*, const char*, const char*, int*);
    int (*RegisterDeviceReconnectCallback)(int, DQX_ReconnectCallback);
    int (*PeriodicStreamOut)(int, int, int, double, int, const double*);
    int (*SetStreamCallback)(int, DQX_StreamCallback, void*);
    int (*eStreamStart)(int, int, int, const int*, double*);
    int (*StartInterval)(int, int);
};

static atomic_int g_callbacks;

static void OnScans(void* argument) {
    (void)argument;
    atomic_fetch_add(&g_callbacks, 1);
}

static int OnReconnect(int handle) {
    (void)handle;
    return 0;
}

static int Find(void* library, const char* name, void** function) {
    *function = dlsym(library, name);
    if (*function == NULL) fprintf(stderr, "%s not found: %s\n", name, dlerror());
    return *function != NULL;
}

int main(int argc, char** argv) {
    struct Api api;
    void* library;
    int handle = 0, code, i;
    const int scanList[2] = {0, STREAM_OUT0};
    double rate = 1000.0, ramp[16];

    if (argc < 6 || (strcmp(argv[1], "exit") != 0 && strcmp(argv[1], "dlclose") != 0)) {
        fprintf(stderr, "usage: %s exit|dlclose library.so address:port stream_port constants\n",
                argv[0]);
        return 2;
    }
    library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    if (!Find(library, "DQX_WriteLibraryConfigS", (void**)&api.WriteLibraryConfigS) ||
        !Find(library, "DQX_LoadConstantsFromFile", (void**)&api.LoadConstantsFromFile) ||
        !Find(library, "DQX_OpenS", (void**)&api.OpenS) ||
        !Find(library, "DQX_RegisterDeviceReconnectCallback",
              (void**)&api.RegisterDeviceReconnectCallback) ||
        !Find(library, "DQX_PeriodicStreamOut", (void**)&api.PeriodicStreamOut) ||
        !Find(library, "DQX_SetStreamCallback", (void**)&api.SetStreamCallback) ||
        !Find(library, "DQX_eStreamStart", (void**)&api.eStreamStart) ||
        !Find(library, "DQX_StartInterval", (void**)&api.StartInterval))
        return 2;

    /* The stream-out's target is typed by the register map. */
    code = api.LoadConstantsFromFile(argv[5]);
    if (code != DQXE_SUCCESS) {
        printf("constants -> %d\n", code);
        return 1;
    }
    api.WriteLibraryConfigS("DQX_STREAM_PORT", atoi(argv[4]));
    code = api.OpenS("K5", "ETHERNET", argv[3], &handle);
    if (code != DQXE_SUCCESS) {
        printf("open -> %d\n", code);
        return 1;
    }
    code = api.RegisterDeviceReconnectCallback(handle, OnReconnect);
    if (code != DQXE_SUCCESS) {
        printf("reconnect callback -> %d\n", code);
        return 1;
    }
    for (i = 0; i < 16; ++i) ramp[i] = i * 0.25;
    code = api.PeriodicStreamOut(handle, 0, DAC0, rate, 16, ramp);
    if (code != DQXE_SUCCESS) {
        printf("stream-out -> %d\n", code);
        return 1;
    }
    code = api.eStreamStart(handle, 50, 2, scanList, &rate);
    if (code != DQXE_SUCCESS && code != DQXE_USING_DEFAULT_CALIBRATION) {
        printf("stream -> %d\n", code);
        return 1;
    }
    code = api.SetStreamCallback(handle, OnScans, NULL);
    if (code != DQXE_SUCCESS) {
        printf("stream callback -> %d\n", code);
        return 1;
    }
    code = api.StartInterval(1, 1000);
    if (code != DQXE_SUCCESS) {
        printf("interval -> %d\n", code);
        return 1;
    }
    /* Let everything run for a moment. */
    usleep(150 * 1000);
    printf("running: %d callbacks\n", atomic_load(&g_callbacks));
    fflush(stdout);
    if (strcmp(argv[1], "dlclose") == 0 && dlclose(library) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    return 0;
}
