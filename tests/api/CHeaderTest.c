/* The public header as a C99 program sees it: every constant usable, every
 * function callable. */
#include "TevorakM.h"

#include <stdio.h>

int main(void) {
    double version = 0.0;
    char text[DQX_CONFIG_STRING_SIZE];
    int types[] = {DQX_UINT16, DQX_UINT32, DQX_INT32, DQX_FLOAT32, DQX_STRING, DQX_BYTE};
    int devices[] = {DQX_dtANY,           DQX_dtK2, DQX_dtK5, DQX_dtKSERIES, DQX_dtGAUGE, DQX_dtPXR,
                     DQX_dtORBILUX_BRIDGE};
    int connections[] = {DQX_ctANY,      DQX_ctUSB,  DQX_ctTCP,
                         DQX_ctETHERNET, DQX_ctWIFI, DQX_ctANY_UDP};
    (void)types;
    (void)devices;
    (void)connections;
    if (DQX_ReadLibraryConfigS(DQX_LIBRARY_VERSION, &version) != DQXE_SUCCESS) return 1;
    if (version != DQX_VERSION) return 2;
    if (DQX_ReadLibraryConfigStringS(DQX_DEBUG_LOG_FILE, text) != DQXE_SUCCESS) return 3;
    if (DQX_ReadLibraryConfigS(0, &version) != DQXE_NULL_POINTER) return 4;
    if (DQX_Log(DQX_INFO, "from C") != DQXE_LOG_FILE_NOT_OPEN) return 5;
    printf("C99 client: version %.2f, log file %s\n", version, text);
    return 0;
}
