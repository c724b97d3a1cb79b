/*
 * Exits 0 only when the installed library reports success and the header's version.
 */
#include <TevorakM.h>
#include <stdio.h>

int main(void) {
    double version = 0;
    int code = DQX_ReadLibraryConfigS(DQX_LIBRARY_VERSION, &version);
    printf("consumer: %d %.2f\n", code, version);
    return code == DQXE_SUCCESS && version == DQX_VERSION ? 0 : 1;
}
