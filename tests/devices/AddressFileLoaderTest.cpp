/*
 * These tests check how address files become lists of accepted and rejected texts. One function
 * reads one line of a specific-IP file, another reads one line of a deep-search file, which holds
 * a last-octet range. Whole streams are read in line order. The result is summarised as a one-line
 * JSON status whose errorCode can be read back. File loading falls back to a default path, which
 * is created empty when missing. After Install, writing a file setting through
 * LibraryConfigurations or a startup JSON loads the file and stores its addresses and status. The
 * C calls DQX_GetSpecificIPsInfo and DQX_GetDeepSearchInfo hand that status out until
 * DQX_CleanInfo releases it.
 */
#include "devices/AddressFileLoader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using Texts = std::vector<std::string>;

// stat returns 0 when the path exists. The tests use this to see whether a load created a file.
bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Runs action and returns the int it throws, or 0 if it returns normally. Exceptions of other
// types propagate. A settings write reports a failed open by throwing such an int.
template <typename F>
int Raised(F action) {
    try {
        action();
    } catch (int code) {
        return code;
    }
    return 0;
}

// One input line with the texts expected in the accepted list and in the rejected list, in order.
struct LineCase {
    const char* name;
    std::string line;
    Texts accepted;
    Texts rejected;
};

TEST(AddressFileLoader, SpecificIPsLines) {
    // The cases show that blanks, tabs and carriage returns are removed anywhere in the line.
    // Lines that are blank, two characters long, or start with // are neither accepted nor
    // rejected. Every other line must be exactly four dot-separated numbers from 0 to 255 without
    // leading zeros. A trailing // comment is not stripped, so the line is rejected in its
    // blank-free form.
    const LineCase cases[] = {
        {"plain address", "10.0.0.7", {"10.0.0.7"}, {}},
        {"spaces inside", "10.0. 0.7", {"10.0.0.7"}, {}},
        {"tabs and carriage return", "\t10.0.0.7 \r", {"10.0.0.7"}, {}},
        {"trailing comment rejected", "10.0.0.7 // lab", {}, {"10.0.0.7//lab"}},
        {"two characters skipped", "ab", {}, {}},
        {"blank skipped", "   ", {}, {}},
        {"comment skipped", "// 10.0.0.7", {}, {}},
        {"leading zero rejected", "10.0.0.07", {}, {"10.0.0.07"}},
        {"octet above 255", "10.0.0.256", {}, {"10.0.0.256"}},
        {"three parts", "10.0.7", {}, {"10.0.7"}},
        {"empty part", "10..0.7", {}, {"10..0.7"}},
        {"name", "localhost", {}, {"localhost"}},
        {"a range is no address here", "10.0.0.1-3", {}, {"10.0.0.1-3"}},
    };
    for (const LineCase& c : cases) {
        AddressFileLoader::Entries entries;
        AddressFileLoader::ReadSpecificIPsLine(c.line, &entries);
        EXPECT_EQ(entries.accepted, c.accepted) << c.name;
        EXPECT_EQ(entries.rejected, c.rejected) << c.name;
    }
}

// Texts prefix+n for each n from first to last inclusive. For example, Span("192.168.1.", 10, 12)
// gives .10, .11 and .12.
Texts Span(const std::string& prefix, int first, int last) {
    Texts texts;
    for (int n = first; n <= last; ++n) texts.push_back(prefix + std::to_string(n));
    return texts;
}

TEST(AddressFileLoader, DeepSearchLines) {
    // A deep-search line is three octets plus an "a-b" range for the last octet. A reversed range
    // gives nothing at all. Addresses above 255 are cut off, and the rest of the range is rejected
    // as one "256-b" entry. A bound beyond 2147483647 rejects the whole line. A trailing comment
    // is dropped when the range is valid but kept when the line is rejected. A bad prefix rejects
    // each expanded address separately.
    const LineCase cases[] = {
        {"three addresses", "192.168.1.10-12", Span("192.168.1.", 10, 12), {}},
        {"one address", "192.168.1.10-10", {"192.168.1.10"}, {}},
        {"reversed yields nothing", "192.168.1.12-10", {}, {}},
        {"past 255", "192.168.1.250-256", Span("192.168.1.", 250, 255), {"192.168.1.256"}},
        {"far past 255 is one entry",
         "10.0.0.0-2000000000",
         Span("10.0.0.", 0, 255),
         {"10.0.0.256-2000000000"}},
        {"last of 32 bits ends",
         "10.0.0.254-2147483647",
         Span("10.0.0.", 254, 255),
         {"10.0.0.256-2147483647"}},
        {"wholly above 255", "10.0.0.300-400", {}, {"10.0.0.300-400"}},
        {"beyond 32 bits", "10.0.0.1-2147483648", {}, {"10.0.0.1-2147483648"}},
        {"no range", "192.168.1.5", {}, {"192.168.1.5"}},
        {"not a number", "192.168.1.x-5", {}, {"192.168.1.x-5"}},
        {"number with a tail", "192.168.1.1-5x", {}, {"192.168.1.1-5x"}},
        {"empty bound", "192.168.1.1-", {}, {"192.168.1.1-"}},
        {"negative first splits thrice", "192.168.1.-1-3", {}, {"192.168.1.-1-3"}},
        {"five parts", "1.192.168.1.1-2", {}, {"1.192.168.1.1-2"}},
        {"trailing comment", "192.168.1.1-2 // lab", Span("192.168.1.", 1, 2), {}},
        {"comment kept when rejected", "192.168.1.5 // lab", {}, {"192.168.1.5//lab"}},
        {"spaces inside", " 192.168. 1.1 - 2", Span("192.168.1.", 1, 2), {}},
        {"bad prefix rejects each candidate", "192.168..1-2", {}, {"192.168..1", "192.168..2"}},
        {"oversized prefix", "192.168.300.1-1", {}, {"192.168.300.1"}},
        {"short skipped", "1.", {}, {}},
        {"comment skipped", "//192.168.1.1-2", {}, {}},
    };
    for (const LineCase& c : cases) {
        AddressFileLoader::Entries entries;
        AddressFileLoader::ReadDeepSearchLine(c.line, &entries);
        EXPECT_EQ(entries.accepted, c.accepted) << c.name;
        EXPECT_EQ(entries.rejected, c.rejected) << c.name;
    }
}

TEST(AddressFileLoader, FilesKeepLineOrder) {
    // Lines keep their file order. The comment line is skipped, "bad\r" is rejected as "bad"
    // because the carriage return is removed, and a last line without a newline is still read.
    std::istringstream specific("10.0.0.2\nbad\r\n// note\n10.0.0.1");
    AddressFileLoader::Entries entries = AddressFileLoader::ReadSpecificIPs(specific);
    EXPECT_EQ(entries.accepted, (Texts{"10.0.0.2", "10.0.0.1"}));
    EXPECT_EQ(entries.rejected, (Texts{"bad"}));

    std::istringstream deep("10.0.0.5-6\n10.0.0.x-1\n10.0.0.1-1\n");
    entries = AddressFileLoader::ReadDeepSearch(deep);
    EXPECT_EQ(entries.accepted, (Texts{"10.0.0.5", "10.0.0.6", "10.0.0.1"}));
    EXPECT_EQ(entries.rejected, (Texts{"10.0.0.x-1"}));
}

TEST(AddressFileLoader, StatusTexts) {
    struct Case {
        const char* name;
        int code;
        AddressFileLoader::Entries entries;
        std::string path;
        std::string message;
        std::string text;
    };
    // The status is one JSON object, keys in the order errorCode, IPs, invalidIPs, filePath,
    // message, followed by a newline. A quote inside a rejected text is escaped with a backslash.
    // The rejected-lines case carries DQXE_CONFIG_PARSE_FAILED, written as 1290, with a success
    // message.
    const Case cases[] = {
        {"empty success",
         0,
         {},
         "/d/f",
         "Success",
         "{\"errorCode\":0,\"IPs\":[],\"invalidIPs\":[],\"filePath\":\"/d/f\","
         "\"message\":\"Success\"}\n"},
        {"some rejected",
         DQXE_CONFIG_PARSE_FAILED,
         {{"10.0.0.1", "10.0.0.2"}, {"x\"y"}},
         "/f",
         "Success, but there were invalid addresses",
         "{\"errorCode\":1290,\"IPs\":[\"10.0.0.1\",\"10.0.0.2\"],\"invalidIPs\":[\"x\\\"y\"],"
         "\"filePath\":\"/f\",\"message\":\"Success, but there were invalid addresses\"}\n"},
        {"open failed",
         DQXE_FILE_OPEN_FAILED,
         {},
         "/m",
         "Failed to open file",
         "{\"errorCode\":1289,\"IPs\":[],\"invalidIPs\":[],\"filePath\":\"/m\","
         "\"message\":\"Failed to open file\"}\n"},
    };
    for (const Case& c : cases) {
        std::string text = AddressFileLoader::StatusText(c.code, c.entries, c.path, c.message);
        EXPECT_EQ(text, c.text) << c.name;
        // Reading the code back from each built text must return the code it was built with.
        EXPECT_EQ(AddressFileLoader::ErrorCodeOfStatus(text), c.code) << c.name;
    }
}

TEST(AddressFileLoader, ErrorCodeReadBack) {
    // Only a numeric errorCode member of a JSON object is read back. Empty text, non-JSON, a
    // missing member, a string value and an array all give 0.
    const struct {
        std::string status;
        int code;
    } cases[] = {
        {"", 0},
        {"not json", 0},
        {"{\"message\":\"Success\"}", 0},
        {"{\"errorCode\":\"1290\"}", 0},
        {"[1290]", 0},
        {"{\"errorCode\":1290}\n", 1290},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressFileLoader::ErrorCodeOfStatus(c.status), c.code) << c.status;
}

TEST(AddressFileLoader, LoadsFilesAndReportsRejectedLines) {
    test::TempDir dir;
    // The second line has a leading zero and is rejected. result.code stays 0 because the file
    // opened. Only the status reports DQXE_CONFIG_PARSE_FAILED and lists the rejected text.
    std::string specific = dir.Write("specific", "10.0.0.1\n10.0.0.07\n");
    AddressFileResult result = AddressFileLoader::LoadSpecificIPsFile(specific, dir.File("dflt"));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.file, specific);
    EXPECT_EQ(result.addresses, (Texts{"10.0.0.1"}));
    EXPECT_EQ(AddressFileLoader::ErrorCodeOfStatus(result.status), DQXE_CONFIG_PARSE_FAILED);
    EXPECT_NE(result.status.find("\"invalidIPs\":[\"10.0.0.07\"]"), std::string::npos);

    std::string deep = dir.Write("deep", "10.0.0.1-2\n");
    result = AddressFileLoader::LoadDeepSearchFile(deep, dir.File("dflt"));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.addresses, (Texts{"10.0.0.1", "10.0.0.2"}));
    // With nothing rejected, the status is exactly StatusText with code 0 and message "Success".
    EXPECT_EQ(result.status,
              AddressFileLoader::StatusText(0, {{"10.0.0.1", "10.0.0.2"}, {}}, deep, "Success"));
}

TEST(AddressFileLoader, MissingDefaultFileIsCreatedEmpty) {
    test::TempDir dir;
    const std::string defaultPath = dir.File("dqx_specific_ips.config");
    // Both "default" and an empty path select defaultPath, and unlink makes each round start
    // without the file. The first load fails to open but leaves the file created. The second load
    // opens that empty file and succeeds with no addresses.
    for (const std::string& asked : {std::string("default"), std::string()}) {
        ::unlink(defaultPath.c_str());
        AddressFileResult result = AddressFileLoader::LoadSpecificIPsFile(asked, defaultPath);
        EXPECT_EQ(result.code, DQXE_FILE_OPEN_FAILED);
        EXPECT_EQ(result.file, defaultPath);
        EXPECT_TRUE(result.addresses.empty());
        EXPECT_EQ(result.status, AddressFileLoader::StatusText(DQXE_FILE_OPEN_FAILED, {},
                                                               defaultPath, "Failed to open file"));
        EXPECT_TRUE(Exists(defaultPath));

        result = AddressFileLoader::LoadSpecificIPsFile(asked, defaultPath);
        EXPECT_EQ(result.code, 0);
        EXPECT_TRUE(result.addresses.empty());
        EXPECT_EQ(AddressFileLoader::ErrorCodeOfStatus(result.status), 0);
    }
    // "default" is compared with case: "Default" is a path of its own.
    AddressFileResult other = AddressFileLoader::LoadDeepSearchFile("Default", defaultPath);
    EXPECT_EQ(other.file, "Default");
}

TEST(AddressFileLoader, MissingExplicitFileIsNotCreated) {
    test::TempDir dir;
    const std::string missing = dir.File("missing.config");
    // A missing path that was asked for explicitly fails to open, and neither it nor the default
    // path gets created.
    AddressFileResult result = AddressFileLoader::LoadDeepSearchFile(missing, dir.File("d"));
    EXPECT_EQ(result.code, DQXE_FILE_OPEN_FAILED);
    EXPECT_EQ(result.file, missing);
    EXPECT_FALSE(Exists(missing));
    EXPECT_FALSE(Exists(dir.File("d")));
}

TEST(AddressFileLoader, RegistryStoresTheLoadAndRaisesOpenFailures) {
    // Install is called before any setting is written. The writes below rely on it to load the
    // named file and store the addresses and status.
    AddressFileLoader::Install();
    test::TempDir dir;
    LibraryConfigurations settings;
    std::string specific = dir.Write("specific", "10.0.0.1\nbad\n");
    EXPECT_TRUE(settings.WriteTextItem("DQX_SPECIFIC_IPS_FILE", specific));
    EXPECT_EQ(settings.GetSpecificIPsFile(), specific);
    EXPECT_EQ(settings.GetSpecificIPs(), (Texts{"10.0.0.1"}));
    std::string status;
    EXPECT_TRUE(settings.ReadTextItem("DQX_SPECIAL_ADDRESSES_STATUS", &status));
    EXPECT_EQ(AddressFileLoader::ErrorCodeOfStatus(status), DQXE_CONFIG_PARSE_FAILED);

    const std::string missing = dir.File("missing");
    // Writing the file setting with a missing path throws the open failure code. Even so, the new
    // path is kept, the old addresses are cleared and the stored status carries the failure.
    EXPECT_EQ(Raised([&] { settings.WriteTextItem("DQX_SPECIAL_ADDRESSES_FILE", missing); }),
              DQXE_FILE_OPEN_FAILED);
    EXPECT_EQ(settings.GetSpecificIPsFile(), missing);
    EXPECT_TRUE(settings.GetSpecificIPs().empty());
    EXPECT_EQ(AddressFileLoader::ErrorCodeOfStatus(settings.GetSpecificIPsStatus()),
              DQXE_FILE_OPEN_FAILED);

    std::string deep = dir.Write("deep", "10.0.0.1-2\n");
    // A startup JSON listing DQX_DEEP_SEARCH_FILE under DQX_CONFIG_VALUES loads the deep-search
    // file the same way a direct write does.
    std::string startup = dir.Write(
        "startup.json", "{\"DQX_CONFIG_VALUES\": [{\"DQX_DEEP_SEARCH_FILE\": \"" + deep + "\"}]}");
    settings.LoadConfigurationFile(startup);
    EXPECT_EQ(settings.GetDeepSearchFile(), deep);
    EXPECT_EQ(settings.GetDeepSearchIPs(), (Texts{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(AddressFileLoader::ErrorCodeOfStatus(settings.GetDeepSearchStatus()), 0);
}

TEST(AddressFileLoader, InfoCallsReturnTheStatusCode) {
    test::TempDir dir;
    std::string specific = dir.Write("specific", "10.0.0.1\n10.0.0.7 // lab\n");
    // The info call returns the status's error code and hands out the text with a handle.
    // DQX_CleanInfo(handle) releases it. The commented line is rejected, so the call returns
    // DQXE_CONFIG_PARSE_FAILED.
    ASSERT_EQ(DQX_WriteLibraryConfigStringS(DQX_SPECIFIC_IPS_FILE, specific.c_str()), DQXE_SUCCESS);
    int handle = 0;
    const char* info = nullptr;
    EXPECT_EQ(DQX_GetSpecificIPsInfo(&handle, &info), DQXE_CONFIG_PARSE_FAILED);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(std::string(info).find("\"invalidIPs\":[\"10.0.0.7//lab\"]"), std::string::npos)
        << info;
    EXPECT_EQ(DQX_CleanInfo(handle), DQXE_SUCCESS);

    // A null handle pointer or a null text pointer gives DQXE_NULL_POINTER.
    EXPECT_EQ(DQX_GetSpecificIPsInfo(nullptr, &info), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_GetDeepSearchInfo(&handle, nullptr), DQXE_NULL_POINTER);
    info = nullptr;
    // The deep-search file here depends on earlier settings, so only the agreement between the
    // returned code and the text's errorCode is checked.
    int code = DQX_GetDeepSearchInfo(&handle, &info);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(code, AddressFileLoader::ErrorCodeOfStatus(info));
    EXPECT_EQ(DQX_CleanInfo(handle), DQXE_SUCCESS);
}

}  // namespace
}  // namespace dqx
