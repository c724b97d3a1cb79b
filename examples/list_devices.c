/* Lists the devices that answer over USB and the networks (a list
 * broadcasts on every local network interface).
 *   list_devices [DEVICE_TYPE] [LINK]      e.g. list_devices K5 ETHERNET     */
#include <stdio.h>

#include "TevorakM.h"

int main(int argc, char** argv) {
    int found = 0, types[128], links[128], serials[128], ips[128], i;
    char ip[16], why[DQX_MAX_NAME_SIZE];
    int code = DQX_ListAllS(argc > 1 ? argv[1] : "ANY", argc > 2 ? argv[2] : "ANY", &found, types,
                            links, serials, ips);
    /* With nothing found, the code says what went wrong on the way. A file of
     * remembered addresses that could not be read or written (its absence on a
     * first run is not reported) is worth a warning, not a failure of the list. */
    if (found == 0 &&
        (code == DQXE_ADDRESS_FILE_OPEN_FAILED || code == DQXE_ADDRESS_FILE_PARSE_FAILED)) {
        fprintf(stderr,
                "list_devices: warning: the remembered-addresses file (DQX_AUTO_IPS_FILE) "
                "could not be read or written (%d)\n",
                code);
        code = DQXE_SUCCESS;
    }
    if (code != DQXE_SUCCESS) {
        DQX_ErrorToString(code, why);
        fprintf(stderr, "list_devices: %s (%d)\n", why, code);
        return 1;
    }
    printf("%d device(s)\n", found);
    for (i = 0; i < found; ++i) {
        DQX_NumberToIP((unsigned)ips[i], ip);
        printf("type %d, link %d, serial %d, address %s\n", types[i], links[i], serials[i],
               ips[i] ? ip : "-");
    }
    return 0;
}
