// Loads the library with dlopen, uses it (starting the log writer), then exits.
// An exit handler registered before the library was loaded runs after the
// library's own teardown: there every call must return DQXE_UNKNOWN_ERROR and
// the records queued before exit must be in the log file.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "TevorakM.h"

namespace {
using ReadConfig = int (*)(const char*, double*);
using WriteConfig = int (*)(const char*, double);
using WriteConfigString = int (*)(const char*, const char*);
using LogFn = int (*)(int, const char*);

ReadConfig g_read;
LogFn g_log;
std::string g_logPath;

void AfterTeardown() {
    double value = 0;
    int failures = 0;
    int read = g_read(DQX_STREAM_PORT, &value);
    int logged = g_log(DQX_INFO, "after teardown");
    if (read != DQXE_UNKNOWN_ERROR) {
        std::fprintf(stderr, "read after teardown gave %d\n", read);
        ++failures;
    }
    if (logged != DQXE_UNKNOWN_ERROR) {
        std::fprintf(stderr, "log after teardown gave %d\n", logged);
        ++failures;
    }
    std::ifstream in(g_logPath);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("queued before exit") == std::string::npos) {
        std::fprintf(stderr, "queued record missing from the log:\n%s\n", text.str().c_str());
        ++failures;
    }
    unlink(g_logPath.c_str());
    std::printf(failures ? "teardown probe: FAILED\n" : "teardown probe: ok\n");
    std::fflush(stdout);
    _exit(failures ? 1 : 0);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s path/to/libdqx.so\n", argv[0]);
        return 2;
    }
    std::atexit(AfterTeardown);  // before dlopen: runs after the library's handlers

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        _exit(2);
    }
    g_read = reinterpret_cast<ReadConfig>(dlsym(lib, "DQX_ReadLibraryConfigS"));
    auto write = reinterpret_cast<WriteConfig>(dlsym(lib, "DQX_WriteLibraryConfigS"));
    auto writeString =
        reinterpret_cast<WriteConfigString>(dlsym(lib, "DQX_WriteLibraryConfigStringS"));
    g_log = reinterpret_cast<LogFn>(dlsym(lib, "DQX_Log"));
    if (!g_read || !write || !writeString || !g_log) _exit(2);

    char pattern[] = "/tmp/dqx-teardown-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) _exit(2);
    close(fd);
    g_logPath = pattern;

    double value = 0;
    if (g_read(DQX_STREAM_PORT, &value) != DQXE_SUCCESS) _exit(3);
    if (writeString(DQX_DEBUG_LOG_FILE, g_logPath.c_str()) != DQXE_SUCCESS) _exit(3);
    if (write(DQX_DEBUG_LOG_SLEEP_TIME_MS, 5000) != DQXE_SUCCESS) _exit(3);  // the writer sleeps
    if (write(DQX_DEBUG_LOG_MODE, DQX_DEBUG_LOG_MODE_CONTINUOUS) != DQXE_SUCCESS) _exit(3);
    g_log(DQX_INFO, "queued before exit");
    return 0;  // exit handlers run now
}
