// dqx: list, inspect, read, write and stream data-acquisition devices from
// the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "CliErrors.h"
#include "DeviceCommands.h"
#include "ListCommand.h"
#include "ScopeCommand.h"
#include "StreamCommand.h"
#include "TevorakM.h"

namespace {
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A first argument that is no option and no command: says so, with the
// command it most likely meant. Returns false when there is nothing to say.
bool ReportUnknownCommand(const CLI::App& app, const std::string& word) {
    if (word.empty() || word[0] == '-') return false;
    std::string commands, closest;
    size_t best = 3;  // further than two edits is no suggestion
    for (const CLI::App* command : app.get_subcommands({})) {
        const std::string& name = command->get_name();
        if (name == word) return false;
        commands += (commands.empty() ? "" : ", ") + name;
        const size_t distance = EditDistance(word, name);
        if (distance < best || (name.compare(0, word.size(), word) == 0 && best > 1)) {
            best = std::min(distance, best);
            closest = name;
        }
    }
    std::fprintf(stderr,
                 "dqx: '%s' is not a command.%s The commands are %s; dqx --help tells more.\n",
                 word.c_str(), closest.empty() ? "" : (" Did you mean '" + closest + "'?").c_str(),
                 commands.c_str());
    return true;
}
}  // namespace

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
    AddScopeCommand(app);
    if (argc > 1 && ReportUnknownCommand(app, argv[1])) return kExitUsage;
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
