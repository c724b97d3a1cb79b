#include "CompletionCommand.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliErrors.h"
#include "RegisterNames.h"

namespace dqxcli {

namespace {
// More names than anyone reads through; it bounds a TAB on any constants file.
constexpr size_t kMaxNames = 10000;

// What the values of an option or a positional are, known by the names the
// commands give them (DeviceCommands.cpp, StreamDevice.cpp, StreamCommand.cpp).
enum class Values { kOther, kRegister, kAssignment, kChannelList, kFile };

Values ValuesOf(const CLI::Option* option) {
    if (option == nullptr) return Values::kOther;
    const std::string& name = option->get_single_name();
    if (name == "REGISTER") return Values::kRegister;
    if (name == "ASSIGNMENT") return Values::kAssignment;
    if (name == "channels") return Values::kChannelList;
    if (name == "constants" || name == "csv" || name == "hdf5") return Values::kFile;
    return Values::kOther;
}

bool IsConstantsOption(const CLI::Option* option) {
    return option != nullptr && option->get_single_name() == "constants";
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The option of command a word names ("--rate", "--rate=5", "-o", "-ofile"),
// or null; *attached receives a value given in the same word.
const CLI::Option* FindOption(const CLI::App& command, const std::string& word, bool* hasAttached,
                              std::string* attached) {
    *hasAttached = false;
    std::string name;
    bool isLong = StartsWith(word, "--");
    if (isLong) {
        const size_t equals = word.find('=');
        name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (equals != std::string::npos) {
            *hasAttached = true;
            *attached = word.substr(equals + 1);
        }
    } else {
        name = word.substr(1, 1);
        if (word.size() > 2) {
            *hasAttached = true;
            *attached = word.substr(2);
        }
    }
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& known : isLong ? option->get_lnames() : option->get_snames())
            if (known == name) return option;
    }
    return nullptr;
}

void PrintOptionNames(const CLI::App& command, const std::string& typed) {
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_group().empty()) continue;  // hidden
        for (const std::string& name : option->get_snames())
            if (StartsWith("-" + name, typed)) std::printf("-%s\n", name.c_str());
        for (const std::string& name : option->get_lnames())
            if (StartsWith("--" + name, typed)) std::printf("--%s\n", name.c_str());
    }
}

void PrintValues(Values values, const std::string& typed, const std::string& constants) {
    switch (values) {
        case Values::kFile:
            std::printf(":files\n");
            return;
        case Values::kRegister:
            for (const std::string& name :
                 RegisterNames::Load(constants).Completing(typed, kMaxNames))
                std::printf("%s\n", name.c_str());
            return;
        case Values::kAssignment: {
            if (typed.find('=') != std::string::npos) return;  // a value: nothing to offer
            const std::vector<std::string> names =
                RegisterNames::Load(constants).Completing(typed, kMaxNames);
            if (!names.empty()) std::printf(":nospace\n");
            for (const std::string& name : names) std::printf("%s=\n", name.c_str());
            return;
        }
        case Values::kChannelList: {
            // The item after the last comma is completed; the ones before stay.
            const size_t comma = typed.rfind(',');
            const std::string head = comma == std::string::npos ? "" : typed.substr(0, comma + 1);
            for (const std::string& name :
                 RegisterNames::Load(constants).Completing(typed.substr(head.size()), kMaxNames))
                if (name.find(',') == std::string::npos)
                    std::printf("%s%s\n", head.c_str(), name.c_str());
            return;
        }
        case Values::kOther:
            return;
    }
}

// What stands at words[cword] of a command's words (from first on), as the
// command's parser would read it.
struct Completion {
    bool optionName = false;
    Values values = Values::kOther;
    std::string typed;
    std::string constants;  // the last --constants given elsewhere on the line
};

// Follows the parser's rules (CLI11): an option takes at least its values'
// minimum of words; one that takes a list goes on taking words that are no
// options while more words remain than the positionals still required;
// every other word fills the positionals in order.
Completion ReadCommandLine(const CLI::App& command, const std::vector<std::string>& words,
                           size_t first, size_t cword) {
    Completion completion;
    const std::vector<const CLI::Option*> positionals =
        command.get_options([](const CLI::Option* option) { return option->get_positional(); });
    std::vector<int> filled(positionals.size(), 0);
    auto requiredLeft = [&] {
        size_t left = 0;
        for (size_t i = 0; i < positionals.size(); ++i)
            if (positionals[i]->get_required() &&
                filled[i] < positionals[i]->get_items_expected_min())
                left += static_cast<size_t>(positionals[i]->get_items_expected_min() - filled[i]);
        return left;
    };
    auto nextPositional = [&]() -> const CLI::Option* {
        for (size_t i = 0; i < positionals.size(); ++i)
            if (filled[i] < positionals[i]->get_items_expected_max()) {
                ++filled[i];
                return positionals[i];
            }
        return nullptr;
    };
    const CLI::Option* pending = nullptr;  // the option whose values come next
    int collected = 0;
    bool positionalOnly = false;  // after "--"
    for (size_t j = first; j < words.size(); ++j) {
        const std::string& word = words[j];
        const bool current = j == cword;
        const bool optionLike = !positionalOnly && word.size() > 1 && word[0] == '-';
        if (pending != nullptr) {
            const bool needed = collected < pending->get_type_size_min();
            const bool more =
                !needed && !optionLike && words.size() - j > requiredLeft() &&
                (collected < pending->get_type_size_max() || pending->get_allow_extra_args());
            if (needed || more) {
                ++collected;
                if (current) {
                    completion.values = ValuesOf(pending);
                    completion.typed = word;
                } else if (IsConstantsOption(pending)) {
                    completion.constants = word;
                }
                continue;
            }
            pending = nullptr;
        }
        if (current && !positionalOnly && StartsWith(word, "-")) {
            bool hasAttached = false;
            std::string attached;
            const CLI::Option* option = FindOption(command, word, &hasAttached, &attached);
            if (!hasAttached) {
                completion.optionName = true;
                completion.typed = word;
            } else if (StartsWith(word, "--") && option != nullptr) {
                // --option=value: the shell completes what follows '='.
                completion.values = ValuesOf(option);
                completion.typed = attached;
            }
            continue;
        }
        if (word == "--" && !positionalOnly) {
            positionalOnly = true;
            continue;
        }
        if (optionLike) {
            bool hasAttached = false;
            std::string attached;
            const CLI::Option* option = FindOption(command, word, &hasAttached, &attached);
            if (option != nullptr && option->get_type_size_max() > 0) {
                pending = option;
                collected = hasAttached ? 1 : 0;
                if (hasAttached && IsConstantsOption(option)) completion.constants = attached;
            }
            continue;
        }
        const CLI::Option* positional = nextPositional();
        if (current) {
            completion.values = ValuesOf(positional);
            completion.typed = word;
        }
    }
    return completion;
}
}  // namespace

int RunCompletion(const CLI::App& app, const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments[0].empty() ||
        arguments[0].find_first_not_of("0123456789") != std::string::npos ||
        arguments[0].size() > 6)
        return kExitUsage;
    const size_t cword = static_cast<size_t>(std::atoi(arguments[0].c_str()));
    std::vector<std::string> words(arguments.begin() + 1, arguments.end());
    if (cword == 0 || cword > words.size()) return kExitUsage;
    if (cword == words.size()) words.emplace_back();  // a new word
    const std::string& typed = words[cword];

    // The program's own options (--help, --version) take no values: the
    // first other word names the command.
    size_t at = 1;
    while (at < cword && StartsWith(words[at], "-")) ++at;
    if (at == cword) {
        if (StartsWith(typed, "-")) {
            PrintOptionNames(app, typed);
        } else {
            for (const CLI::App* command : app.get_subcommands({}))
                if (!command->get_group().empty() && StartsWith(command->get_name(), typed))
                    std::printf("%s\n", command->get_name().c_str());
        }
        return kExitOk;
    }
    const std::vector<const CLI::App*> named = app.get_subcommands(
        [&](const CLI::App* command) { return command->get_name() == words[at]; });
    if (named.empty()) return kExitOk;
    const CLI::App& command = *named.front();
    const Completion completion = ReadCommandLine(command, words, at + 1, cword);
    if (completion.optionName)
        PrintOptionNames(command, completion.typed);
    else
        PrintValues(completion.values, completion.typed, completion.constants);
    return kExitOk;
}

}  // namespace dqxcli
