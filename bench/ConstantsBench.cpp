// Loading a constants file and resolving register names.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/TevorakM.h"

namespace {

// A path that cannot be opened gives an empty string, so the parse in TenfoldConstants fails and
// it returns an empty string too.
std::string ReadFile(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shipped registers ten times over: nine copies of each entry, renamed and
// moved to addresses of their own.
std::string TenfoldConstants() {
    Json::Value root;
    std::istringstream in(ReadFile(DQX_SHIPPED_CONSTANTS));
    Json::CharReaderBuilder reader;
    std::string errors;
    if (!Json::parseFromStream(reader, in, &root, &errors)) return {};
    // The loop below walks root["registers"], which stays unchanged until the end, not this
    // growing copy, so each of the nine rounds appends exactly the original number of entries and
    // the result holds ten times as many.
    Json::Value registers = root["registers"];
    for (int copy = 1; copy < 10; ++copy) {
        for (const Json::Value& entry : root["registers"]) {
            Json::Value renamed = entry;
            std::string name = entry["name"].asString();
            // A name with a '#' gets the suffix put before the '#' (for copy 3, "X#" becomes
            // "X_COPY3_#"); any other name gets it at the end ("AIN0" becomes "AIN0_COPY3").
            const size_t mark = name.find('#');
            const std::string suffix = "_COPY" + std::to_string(copy);
            if (mark == std::string::npos)
                name += suffix;
            else
                name.insert(mark, suffix + "_");
            renamed["name"] = name;
            // Each copy is shifted by 100000 addresses per round: copy 2 of an entry at 1000 lands
            // at 201000.
            renamed["address"] = entry["address"].asInt() + copy * 100000;
            // The alternate names are not renamed, so they are dropped rather than repeated on
            // every copy.
            renamed.removeMember("altnames");
            registers.append(renamed);
        }
    }
    root["registers"] = registers;
    Json::StreamWriterBuilder writer;
    // An empty indentation writes the document without line breaks or spaces, so the "bytes"
    // counter reports compact text.
    writer["indentation"] = "";
    return Json::writeString(writer, root);
}

// Loading finishes when the first name is resolved.
void WaitForMap() {
    int address = 0, type = 0;
    DQX_NameToAddress("AIN0", &address, &type);
}

// Each iteration loads the shipped file and then resolves a name, so the time covers the whole
// load and not only its start.
void BM_LoadShippedConstants(benchmark::State& state) {
    for (auto _ : state) {
        if (DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS) != DQXE_SUCCESS)
            state.SkipWithError("load failed");
        WaitForMap();
    }
}
BENCHMARK(BM_LoadShippedConstants)->Unit(benchmark::kMillisecond);

void BM_LoadTenfoldConstants(benchmark::State& state) {
    const std::string text = TenfoldConstants();
    if (text.empty()) state.SkipWithError("shipped constants unreadable");
    for (auto _ : state) {
        const int code = DQX_LoadConstantsFromString(text.c_str());
        if (code != DQXE_SUCCESS) {
            // The error text is written into a buffer of DQX_MAX_NAME_SIZE characters and reported
            // as the skip reason.
            char why[DQX_MAX_NAME_SIZE];
            DQX_ErrorToString(code, why);
            state.SkipWithError(why);
        }
        WaitForMap();
    }
    // Reports the size of the loaded text next to the timing, for comparing the load with the
    // shipped file.
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LoadTenfoldConstants)->Unit(benchmark::kMillisecond);

// The same map from a file, as a program loads it: the file is read and
// parsed on the library's loader thread, and the first name waits for it.
void BM_LoadTenfoldConstantsFile(benchmark::State& state) {
    const std::string text = TenfoldConstants();
    // Two files taken in turn: loading the path in effect again is no load.
    char paths[2][40] = {"/tmp/dqx_bench_constants_XXXXXX", "/tmp/dqx_bench_constants_XXXXXX"};
    for (char* path : paths) {
        const int fd = ::mkstemp(path);
        // A short write counts as a failure; the descriptor is closed in either case.
        const bool written =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        if (!written) {
            state.SkipWithError("temporary file not written");
            return;
        }
    }
    int turn = 0;
    for (auto _ : state) {
        if (DQX_LoadConstantsFromFile(paths[turn]) != DQXE_SUCCESS)
            state.SkipWithError("load failed");
        WaitForMap();
        // Switching files each iteration means every load names a path other than the one in
        // effect.
        turn = 1 - turn;
    }
    for (char* path : paths) ::unlink(path);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LoadTenfoldConstantsFile)->Unit(benchmark::kMillisecond);

// The floor under any load: jsoncpp parsing the same text and freeing the
// document, with nothing built from it.
void BM_ParseTenfoldJsonOnly(benchmark::State& state) {
    const std::string text = TenfoldConstants();
    Json::CharReaderBuilder builder;
    // Comments are not collected, so the parse does no more than the document needs.
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (auto _ : state) {
        Json::Value root;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_ParseTenfoldJsonOnly)->Unit(benchmark::kMillisecond);

void BM_NameToAddress(benchmark::State& state) {
    DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS);
    // The argument registered below picks which of two names is resolved, 0 or 1.
    const char* name = state.range(0) == 0 ? "STREAM_SCAN_RATE" : "USER_SCRATCH750";
    int address = 0, type = 0;
    for (auto _ : state) {
        DQX_NameToAddress(name, &address, &type);
        benchmark::DoNotOptimize(address);
    }
}
BENCHMARK(BM_NameToAddress)->Arg(0)->Arg(1);

void BM_Resolve100Names(benchmark::State& state) {
    DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS);
    std::vector<std::string> names;
    // The 100 names cycle through AIN0 to AIN13, so many repeat: i = 20 gives AIN6.
    for (int i = 0; i < 100; ++i) names.push_back("AIN" + std::to_string(i % 14));
    std::vector<const char*> pointers;
    for (const std::string& n : names) pointers.push_back(n.c_str());
    // One address and one type per name, sized to the count of 100 passed to the call.
    std::vector<int> addresses(100), types(100);
    for (auto _ : state) {
        DQX_NamesToAddresses(100, pointers.data(), addresses.data(), types.data());
        benchmark::DoNotOptimize(addresses.data());
    }
}
BENCHMARK(BM_Resolve100Names);

}  // namespace

BENCHMARK_MAIN();
