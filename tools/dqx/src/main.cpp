// dqx: list, inspect, read, write and stream data-acquisition devices from
// the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "CliErrors.h"
#include "CompletionCommand.h"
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
    // Named, so that usage lines say "dqx" however the tool was started.
    CLI::App app{"dqx: data-acquisition devices from the command line", "dqx"};
    app.require_subcommand(1);
    app.set_version_flag("--version", [] {
        double version = 0;
        DQX_ReadLibraryConfigS("DQX_LIBRARY_VERSION", &version);
        char text[96];
        std::snprintf(text, sizeof(text), "dqx %s (library %.2f)", DQX_TOOL_VERSION, version);
        return std::string(text);
    });
    AddListCommand(app);
    AddInfoCommand(app);
    AddReadCommand(app);
    AddWriteCommand(app);
    AddStreamCommand(app);
    AddScopeCommand(app);
    // The shell's completion asks what the commands above take; it is kept
    // out of app, so that nothing lists it, and it opens no device.
    if (argc > 1 && std::strcmp(argv[1], kCompletionCommand) == 0)
        return RunCompletion(app, std::vector<std::string>(argv + 2, argv + argc));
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
