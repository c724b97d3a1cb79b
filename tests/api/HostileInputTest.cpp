// The register path against a hostile caller: counts that would overflow a
// frame, addresses outside the register space, settings that would make a
// transfer wait forever or lose the log, and constants files built to loop.
// Each row is a fault that once got through.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "devices/OpenRequest.h"
#include "support/Raised.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

// Opens the demo device, which needs no hardware. EXPECT instead of ASSERT lets a failed open
// return handle 0 and the caller go on.
int OpenDemo() {
    int handle = 0;
    EXPECT_EQ(DQX_OpenS("ANY", "ANY", "DQX_DEMO_MODE", &handle), DQXE_SUCCESS);
    return handle;
}

// A FLOAT32 takes two registers and a UINT16 one, so 255 UINT16 (255 registers) and 127 FLOAT32
// (254) pass, while 256 UINT16 and 128 FLOAT32 (256 each) are refused.
TEST(HostileInput, FramesOfMoreThan255RegistersAreRefusedBeforeAnythingIsBuilt) {
    const int handle = OpenDemo();
    struct Case {
        int type;
        int count;
        int code;
    };
    const Case cases[] = {
        {DQX_FLOAT32, 1 << 29, DQXE_PACKET_SIZE_TOO_LARGE},  // 2^31 bytes: wrapped to 0 in int
        {DQX_FLOAT32, (1 << 29) + 1, DQXE_PACKET_SIZE_TOO_LARGE},
        {DQX_UINT16, 1 << 30, DQXE_PACKET_SIZE_TOO_LARGE},
        {DQX_UINT16, INT_MAX, DQXE_PACKET_SIZE_TOO_LARGE},
        {DQX_UINT16, 256, DQXE_PACKET_SIZE_TOO_LARGE},
        {DQX_FLOAT32, 128, DQXE_PACKET_SIZE_TOO_LARGE},
        {DQX_UINT16, 255, DQXE_SUCCESS},
        {DQX_FLOAT32, 127, DQXE_SUCCESS},
    };
    // The arrays are honest up to 256 values; past that the count lies.
    std::vector<double> values(256, 1.0);
    // Each row is sent through both the device call and the packet builder with a single write
    // frame at register 1000.
    for (const Case& c : cases) {
        const int address = 1000, write = DQX_WRITE;
        int errorAddress = -1;
        EXPECT_EQ(DQX_eAddresses(handle, 1, &address, &c.type, &write, &c.count, values.data(),
                                 &errorAddress),
                  c.code)
            << c.type << " x " << c.count;
        // Only refused rows compare the builder's result; for accepted rows the device call alone
        // is checked.
        std::vector<unsigned char> packet(1040);
        int frames = 1;
        const int built = DQX_AddressesToMBFB(1040, &address, &c.type, &write, &c.count,
                                              values.data(), &frames, packet.data());
        if (c.code != DQXE_SUCCESS) {
            EXPECT_EQ(built, c.code) << c.type << " x " << c.count;
        }
    }
}

// Register addresses lie in 0..65535, and every register of a value must fit: a FLOAT32 at 65535
// would need 65536, while one at 65534 uses 65534 and 65535.
TEST(HostileInput, AddressesOutsideTheRegisterSpaceAreRefused) {
    const int handle = OpenDemo();
    struct Case {
        int address;
        int type;
        int code;
    };
    const Case cases[] = {
        {66536, DQX_UINT16, DQXE_INVALID_ADDRESS},    // once wrote register 1000
        {-64536, DQX_UINT16, DQXE_INVALID_ADDRESS},   // likewise
        {6554600, DQX_UINT16, DQXE_INVALID_ADDRESS},  // once wrote register 65000 - 65536 * 100
        {65536, DQX_UINT16, DQXE_INVALID_ADDRESS},
        {65535, DQX_FLOAT32, DQXE_INVALID_ADDRESS},  // its second register would be 65536
        {INT_MIN, DQX_UINT32, DQXE_INVALID_ADDRESS},
        {65535, DQX_UINT16, DQXE_SUCCESS},
        {65534, DQX_FLOAT32, DQXE_SUCCESS},
        {0, DQX_UINT16, DQXE_SUCCESS},
    };
    // Writing and reading must give the same code for each address.
    for (const Case& c : cases) {
        double value = 42;
        EXPECT_EQ(DQX_eWriteAddress(handle, c.address, c.type, value), c.code) << c.address;
        EXPECT_EQ(DQX_eReadAddress(handle, c.address, c.type, &value), c.code) << c.address;
    }
    // An array whose last value would pass the end (plain memory up to it).
    ASSERT_EQ(DQX_LoadConstantsFromString(
                  R"json({"registers": [{"address": 65500, "type": "UINT16",
                                         "name": "END#(0:35)"}]})json"),
              DQXE_SUCCESS);
    std::vector<double> values(10, 0);
    int errorAddress = -1;
    // Ten UINT16 from 65530 would reach 65539, past 65535; from 65526 they end exactly at 65535
    // and are accepted.
    EXPECT_EQ(DQX_eReadAddressArray(handle, 65530, DQX_UINT16, 10, values.data(), &errorAddress),
              DQXE_INVALID_ADDRESS);
    EXPECT_EQ(DQX_eReadAddressArray(handle, 65526, DQX_UINT16, 10, values.data(), &errorAddress),
              DQXE_SUCCESS);
}

// Each setting refuses 0, negatives, INT_MIN and the fraction 0.4, in numeric and text form, and
// keeps its earlier value. The lowercase name shows the same rules hold whatever the case of the
// name.
TEST(HostileInput, TimeoutsAndLogBufferMustBePositive) {
    const char* names[] = {
        "DQX_SEND_RECEIVE_TIMEOUT_MS",          "DQX_USB_SEND_RECEIVE_TIMEOUT_MS",
        "DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS", "DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS",
        "DQX_OPEN_TCP_DEVICE_TIMEOUT_MS",       "DQX_USB_OPEN_TIMEOUT_MS",
        "DQX_ETHERNET_OPEN_TIMEOUT_MS",         "DQX_WIFI_OPEN_TIMEOUT_MS",
        "DQX_DEBUG_LOG_BUFFER_MAX_SIZE",        "dqx_ethernet_send_receive_timeout_ms",
    };
    for (const char* name : names) {
        double before = 0, after = 0;
        ASSERT_EQ(DQX_ReadLibraryConfigS(name, &before), DQXE_SUCCESS) << name;
        for (double bad : {0.0, -1.0, -2147483648.0, 0.4}) {
            EXPECT_EQ(DQX_WriteLibraryConfigS(name, bad), DQXE_VALUE_NOT_ALLOWED)
                << name << " = " << bad;
        }
        EXPECT_EQ(DQX_WriteLibraryConfigStringS(name, "0"), DQXE_VALUE_NOT_ALLOWED) << name;
        ASSERT_EQ(DQX_ReadLibraryConfigS(name, &after), DQXE_SUCCESS);
        EXPECT_EQ(after, before) << name;
        // Leaves every setting at 1500, the value the file load below must not overwrite.
        EXPECT_EQ(DQX_WriteLibraryConfigS(name, 1500), DQXE_SUCCESS) << name;
    }
    // A configuration file cannot slip one in either.
    test::TempDir dir;
    const std::string file =
        dir.Write("settings.json",
                  R"({"DQX_CONFIG_VALUES": [{"DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS": 0},
                                  {"DQX_DEBUG_LOG_BUFFER_MAX_SIZE": -1},
                                  {"DQX_WIFI_OPEN_TIMEOUT_MS": 700}]})");
    // A file with refused entries fails as a whole, yet its acceptable entries are still applied,
    // as the three reads show.
    EXPECT_EQ(DQX_LoadConfigurationFile(file.c_str()), DQXE_CONFIG_PARSE_FAILED);
    double value = 0;
    DQX_ReadLibraryConfigS("DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS", &value);
    EXPECT_EQ(value, 1500);
    DQX_ReadLibraryConfigS("DQX_DEBUG_LOG_BUFFER_MAX_SIZE", &value);
    EXPECT_EQ(value, 1500);
    DQX_ReadLibraryConfigS("DQX_WIFI_OPEN_TIMEOUT_MS", &value);
    EXPECT_EQ(value, 700);  // the good entry still applies
}

// Switching the mode to never after logging makes later calls report no open file, although one
// was open before.
TEST(HostileInput, LogCallsSayNoFileIsOpenWhileTheModeIsNever) {
    test::TempDir dir;
    const std::string path = dir.File("dqx.log");
    ASSERT_EQ(DQX_WriteLibraryConfigStringS("DQX_DEBUG_LOG_FILE", path.c_str()), DQXE_SUCCESS);
    ASSERT_EQ(DQX_WriteLibraryConfigS("DQX_DEBUG_LOG_MODE", DQX_DEBUG_LOG_MODE_CONTINUOUS),
              DQXE_SUCCESS);
    DQX_Log(DQX_USER, "while logging");
    ASSERT_EQ(DQX_WriteLibraryConfigS("DQX_DEBUG_LOG_MODE", DQX_DEBUG_LOG_MODE_NEVER),
              DQXE_SUCCESS);
    EXPECT_EQ(DQX_Log(DQX_USER, "not written"), DQXE_LOG_FILE_NOT_OPEN);
}

// Ports are parsed by OpenRequest::FromTexts; Raised gives the code the parse throws, compared
// with 0 when the parse should succeed. 65535 is the largest port accepted.
TEST(HostileInput, PortsBeyondSixteenBitsAreIdentifierErrors) {
    struct Case {
        const char* identifier;
        int code;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:5020", 0, 5020},
        {"127.0.0.1:65535", 0, 65535},
        {"127.0.0.1:65536", DQXE_INVALID_IDENTIFIER, 0},  // once port 0
        {"127.0.0.1:70556", DQXE_INVALID_IDENTIFIER, 0},  // once port 5020 under a new handle
        {"127.0.0.1:-1", DQXE_INVALID_IDENTIFIER, 0},
        {"127.0.0.1:99999999999", DQXE_INVALID_IDENTIFIER, 0},
    };
    for (const Case& c : cases) {
        OpenRequest request;
        const int code =
            test::Raised([&] { request = OpenRequest::FromTexts("K5", "ETHERNET", c.identifier); });
        EXPECT_EQ(code, c.code) << c.identifier;
        if (c.code == 0) {
            EXPECT_EQ(request.port, c.port) << c.identifier;
        }
    }
    int handle = 0;
    // The public open call must refuse the same identifier, here with the TCP connection type.
    EXPECT_EQ(DQX_OpenS("K5", "TCP", "127.0.0.1:70556", &handle), DQXE_INVALID_IDENTIFIER);
}

// Index ranges near INT_MAX are refused whether they appear in a name or in altnames.
TEST(HostileInput, ConstantsBuiltToLoopOrOverflowAreRefused) {
    const char* files[] = {
        R"json({"registers": [{"address": 0, "type": "UINT16",
                               "name": "A#(2147483647:2147483647)"}]})json",
        R"json({"registers": [{"address": 0, "type": "UINT16",
                               "name": "A#(2147483640:2147483647)"}]})json",
        R"json({"registers": [{"address": 0, "type": "UINT16", "name": "A#(0:1)",
                               "altnames": ["B#(2147483647:2147483647)"]}]})json",
    };
    for (const char* text : files)
        EXPECT_EQ(DQX_LoadConstantsFromString(text), DQXE_INVALID_CONSTANTS_FILE) << text;
    ASSERT_EQ(DQX_LoadConstantsFromString(
                  R"json({"registers": [{"address": 100, "type": "FLOAT32",
                                         "name": "A#(0:9)"}]})json"),
              DQXE_SUCCESS);
    // Ten FLOAT32 from register 100 take two registers each, so values start at 100, 102, ... 118:
    // 118 maps to FLOAT32, while 99, 120 and the extreme ints are refused.
    int type = -1;
    for (int address : {INT_MIN, INT_MAX, -1, 99, 120})
        EXPECT_EQ(DQX_AddressToType(address, &type), DQXE_INVALID_ADDRESS) << address;
    EXPECT_EQ(DQX_AddressToType(118, &type), DQXE_SUCCESS);
    EXPECT_EQ(type, DQX_FLOAT32);
}

// A FIFO (or any file that is not a regular one) given where the library
// reads or writes a file must not hold up the call that opens it: each such
// call returns at once with its file error. The calls run in a child process
// that must end within 20 s.
TEST(HostileInput, PathsThatAreNotRegularFilesNeverHoldUpACall) {
    test::TempDir dir;
    const std::string fifo = dir.File("fifo");
    // Opening a FIFO blocks until the other end opens, so a call that waited would hang; the child
    // process lets the parent enforce a deadline.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each call that reads or writes the FIFO fails with its file error.
        int failures = 0;
        // Each call that succeeds adds one, so the exit status counts the calls that succeeded.
        failures += DQX_LoadConstantsFromFile(fifo.c_str()) == DQXE_SUCCESS;
        failures +=
            DQX_WriteLibraryConfigStringS(DQX_SPECIFIC_IPS_FILE, fifo.c_str()) == DQXE_SUCCESS;
        int info = 0;
        const char* text = nullptr;
        failures += DQX_GetSpecificIPsInfo(&info, &text) == DQXE_SUCCESS;
        DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_FILE, fifo.c_str());
        DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_MODE, DQX_DEBUG_LOG_MODE_CONTINUOUS);
        // The log file and mode are set first, so this call is the one that would write to the
        // FIFO.
        failures += DQX_Log(DQX_USER, "a line for a file that is not one") == DQXE_SUCCESS;
        failures += DQX_LoadConfigurationFile(fifo.c_str()) == DQXE_SUCCESS;
        std::exit(failures);  // the library's threads are joined on the way out
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // WNOHANG polls every 10 ms without blocking; after 20 s the child is killed and reaped before
    // the test fails.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "a call waited for the FIFO";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A normal exit with status 0 means every FIFO call returned its error.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "calls that succeeded on a FIFO";
}

}  // namespace
}  // namespace dqx
