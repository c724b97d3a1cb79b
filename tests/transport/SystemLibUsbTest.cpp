// The USB layer against the system's own libusb on a machine with no devices
// of ours attached (no USB bus at all, here): nothing is listed, an open of
// USB finds nothing, and nothing crashes or leaks.
#include <gtest/gtest.h>

#include "api/TevorakM.h"
#include "transport/TVUSB.h"

namespace dqx {
namespace {

TEST(SystemLibUsb, NoDevicesListedNoneOpenedNothingLeft) {
    for (int type : {DQX_dtK5, DQX_dtK2, DQX_dtGAUGE, DQX_dtPXR})
        EXPECT_EQ(tvusb::CountDevices(type), 0) << type;
    libusb_device_handle* handle = nullptr;
    EXPECT_EQ(tvusb::OpenDevice(1, DQX_dtK5, &handle), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(handle, nullptr);

    int found = -1, types[128], connections[128], serials[128], ips[128];
    EXPECT_EQ(DQX_ListAll(DQX_dtANY, DQX_ctUSB, &found, types, connections, serials, ips),
              DQXE_SUCCESS);
    EXPECT_EQ(found, 0);
    int opened = 0;
    EXPECT_EQ(DQX_OpenS("ANY", "USB", "ANY", &opened), DQXE_DEVICE_NOT_FOUND);
    EXPECT_EQ(DQX_OpenS("K5", "USB", "470000001", &opened), DQXE_DEVICE_NOT_FOUND);
}

}  // namespace
}  // namespace dqx
