/* Reads a type K thermocouple on AIN0 of a device five times, ten times a
 * second on an interval timer, and prints each reading as a temperature.
 *
 *   thermocouple_poll <IP address> [cold-junction temperature in C, default 25]
 *
 * The cold junction (where the thermocouple wires meet the terminals) is
 * taken as the given temperature; a real set-up would measure it. */
#include <stdio.h>
#include <stdlib.h>

#include "TevorakM.h"
#include "example_support.h"

#define READINGS 5
#define PERIOD_US 100000
#define TIMER_ID 1

int main(int argc, char** argv) {
    int handle = 0, code, i;
    double coldJunctionC = argc > 2 ? atof(argv[2]) : 25.0;
    const char* failed = "DQX_StartInterval";

    if (argc < 2) {
        fprintf(stderr, "usage: %s <IP address> [cold-junction temperature in C]\n", argv[0]);
        return 2;
    }
    LoadConstants("thermocouple_poll", NULL, 0); /* only for the names of errors */
    code = DQX_OpenS("ANY", "TCP", argv[1], &handle);
    if (code != DQXE_SUCCESS) return ReportFailure("thermocouple_poll", "DQX_OpenS", code);
    code = DQX_StartInterval(TIMER_ID, PERIOD_US);
    for (i = 0; code == DQXE_SUCCESS && i < READINGS; ++i) {
        double volts = 0.0, kelvin = 0.0;
        int missed = 0;
        failed = "DQX_WaitForNextInterval";
        code = DQX_WaitForNextInterval(TIMER_ID, &missed);
        if (code == DQXE_SUCCESS) {
            failed = "DQX_eReadAddress(AIN0)";
            code = DQX_eReadAddress(handle, 0, DQX_FLOAT32, &volts);
        }
        if (code == DQXE_SUCCESS) {
            failed = "DQX_TCVoltsToTemp";
            code = DQX_TCVoltsToTemp(DQX_TC_TYPE_K, volts, coldJunctionC + 273.15, &kelvin);
        }
        if (code == DQXE_SUCCESS)
            printf("reading %d: %.6f V -> %.2f C (%d period(s) missed)\n", i + 1, volts,
                   kelvin - 273.15, missed);
    }
    if (code != DQXE_SUCCESS) {
        ReportFailure("thermocouple_poll", failed, code);
        DQX_CleanInterval(TIMER_ID);
        DQX_Close(handle);
        return 1;
    }
    DQX_CleanInterval(TIMER_ID);
    code = DQX_Close(handle);
    if (code != DQXE_SUCCESS) return ReportFailure("thermocouple_poll", "DQX_Close", code);
    return 0;
}
