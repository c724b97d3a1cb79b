// dqx: list, inspect, read, write and stream data-acquisition devices from
// the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "CliErrors.h"
#include "DeviceCommands.h"
#include "ListCommand.h"
#include "StreamCommand.h"
#include "TevorakM.h"

int main(int argc, char** argv) {
    using namespace dqxcli;
    CLI::App app{"dqx: data-acquisition devices from the command line"};
    app.require_subcommand(1);
    app.set_version_flag("--version", [] {
        double version = 0;
        DQX_ReadLibraryConfigS("DQX_LIBRARY_VERSION", &version);
        char text[64];
        std::snprintf(text, sizeof(text), "dqx, library %.2f", version);
        return std::string(text);
    });
    AddListCommand(app);
    AddInfoCommand(app);
    AddReadCommand(app);
    AddWriteCommand(app);
    AddStreamCommand(app);
    int result = kExitOk;
    try {
        app.parse(argc, argv);
        result = CommandResult();
    } catch (const CLI::ParseError& e) {
        result = app.exit(e);
        if (result != 0) result = kExitUsage;
    } catch (const LibraryError& e) {
        std::fprintf(stderr, "dqx: %s\n", e.what());
        result = kExitFailure;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "dqx: %s\n", e.what());
        result = kExitUsage;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "dqx: out of memory\n");
        result = kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dqx: %s\n", e.what());
        result = kExitFailure;
    }
    DQX_CloseAll();
    return result;
}
