// Calibration constants loaded from the simulator's flash over TCP on
// 127.0.0.1: the whole register path the stream start uses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CalibrationFlash.h"
#include "api/TevorakM.h"
#include "calibration/K2Calibrator.h"
#include "calibration/K5Calibrator.h"
#include "config/LibraryConfigurations.h"
#include "devices/DeviceFactory.h"
#include "support/SimHarness.h"

namespace dqx {
namespace {

using dqxsim::CalibrationMode;
using simtest::SimHarness;

// Opens four simulated devices over TCP, each with its own flash mode, and checks the load error,
// whether defaults are used and the resulting constants.
TEST(CalibrationDevice, ConstantsFromTheSimulatorsFlash) {
    auto settings = LibraryConfigurations::GetInstance();
    // One load attempt per device, so the invalid and unreadable cases fail at once instead of
    // retrying.
    ASSERT_TRUE(settings->WriteInt("DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS", 1));

    struct Case {
        const char* what;
        int type;
        CalibrationMode mode;
        uint32_t optionBits;
        int loadError;
    };
    // loadError is the code the calibrator should report: 0 when the flash table is read,
    // otherwise the error that mode yields.
    const Case cases[] = {
        {"K5 pro, nominal", DQX_dtK5, CalibrationMode::Nominal, 1, 0},
        {"K5, invalid", DQX_dtK5, CalibrationMode::Invalid, 0, DQXE_VALUE_NOT_ALLOWED},
        {"K5, unreadable", DQX_dtK5, CalibrationMode::Unreadable, 0, 2360},
        {"K2, nominal", DQX_dtK2, CalibrationMode::Nominal, 0, 0},
    };
    std::vector<dqxsim::DeviceProfile> profiles;
    // Consecutive serials from 470020000, one per case, so each profile is a distinct device;
    // ModbusPort(i) follows the same order as the cases.
    uint32_t serial = 470020000;
    for (const Case& c : cases) {
        dqxsim::DeviceProfile profile = SimHarness::LocalDevice(c.type, serial++);
        profile.calibration = c.mode;
        profile.optionBits = c.optionBits;
        profiles.push_back(profile);
    }
    SimHarness sim(profiles);
    ASSERT_TRUE(sim.Started()) << sim.Error();

    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Case& c = cases[i];
        const std::string address = "127.0.0.1:" + std::to_string(sim.ModbusPort(i));
        int handle = 0;
        ASSERT_EQ(DQX_OpenS(c.type == DQX_dtK2 ? "K2" : "K5", "TCP", address.c_str(), &handle),
                  DQXE_SUCCESS)
            << c.what;
        std::shared_ptr<DQXDev> device = DeviceFactory::GetInstance()->GetDevice(handle);
        ASSERT_TRUE(device) << c.what;

        // The load error is queried right after construction, so the constants are loaded when the
        // calibrator is built.
        std::unique_ptr<KSeriesCalibrator> cal;
        if (c.type == DQX_dtK2)
            cal = std::make_unique<K2Calibrator>(device);
        else
            cal = std::make_unique<K5Calibrator>(device);
        EXPECT_EQ(cal->GetLoadErrorCode(), c.loadError) << c.what;
        // Defaults are in use exactly when loading failed.
        EXPECT_EQ(cal->UsesDefaultConstants(), c.loadError != 0) << c.what;
        // The simulator's nominal table is the built-in one, so both ways
        // the nominal constants are in use.
        EXPECT_EQ(cal->Constants(),
                  dqxsim::CalibrationFlash::Constants(c.type, CalibrationMode::Nominal))
            << c.what;

        if (c.type == DQX_dtK5) {
            StreamChannelList channels;
            channels.numChannels = 1;
            channels.posChannels = {0};
            channels.gainIndices = {0};
            channels.resolutionIndices = {1};
            // A raw reading of 43523, copied in host byte order, on channel 0 with gain index 0
            // and resolution index 1; with the nominal constants it converts to about 3.158058.
            const uint16_t raw = 43523;
            uint8_t host[2];
            std::memcpy(host, &raw, sizeof(raw));
            EXPECT_NEAR(cal->Convert(host, 2, channels, 0), 3.158058, 1e-5) << c.what;
        }
        EXPECT_EQ(DQX_Close(handle), DQXE_SUCCESS) << c.what;
    }
    // Sets the attempts back to 10 so later tests in the same process are not limited to one.
    ASSERT_TRUE(settings->WriteInt("DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS", 10));
}

}  // namespace
}  // namespace dqx
