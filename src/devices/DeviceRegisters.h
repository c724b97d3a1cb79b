#ifndef DQX_DEVICES_DEVICEREGISTERS_H
#define DQX_DEVICES_DEVICEREGISTERS_H

// What the library relies on in a device: where it listens and the registers
// it reads and writes by number. All register data is big-endian; 32-bit values
// take two registers, most significant first.
namespace dqx::reg {

// Links.
constexpr int kModbusTcpPort = 502;
constexpr int kUdpEthernetPort = 52362;
constexpr int kUdpWifiPort = 502;
constexpr int kUsbVendorId = 0x0CD5;  // product ID = device type

// Streaming configuration.
constexpr int kStreamScanRate = 4002;          // float: requested in, resolved out (0: failure)
constexpr int kStreamNumAddresses = 4004;      // 32-bit: scan-list entries
constexpr int kStreamSamplesPerPacket = 4006;  // 32-bit: 0 for command-response
constexpr int kStreamSettlingUs = 4008;        // float
constexpr int kStreamTarget = 4016;        // 32-bit: 16 command-response, 1 Ethernet, 2 USB, 4 WiFi
constexpr int kStreamDataType = 4018;      // 32-bit: 0 or 3
constexpr int kStreamNumScans = 4020;      // 32-bit: burst scan count
constexpr int kStreamScanListBase = 4100;  // 32-bit each: scan-list address i at 4100 + 2i
constexpr int kStreamScanListMaxEntries = 128;  // the scan list's size; registers follow it
constexpr int kStreamDataCR = 4500;             // run of 16-bit: command-response stream frames
constexpr int kStreamEnable = 4990;             // 32-bit: 1 enable, 0 disable
constexpr int kStreamRangeOffset = 40000;       // float at channel + 40000: range of a channel

constexpr int kStreamTargetCommandResponse = 16;
constexpr int kStreamTargetEthernet = 1;
constexpr int kStreamTargetUsb = 2;
constexpr int kStreamTargetWifi = 4;
// The answer to a disable when no stream runs.
constexpr int kStreamNotRunningDeviceError = 2620;

// Identity and links.
constexpr int kActiveInterface = 49600;  // 32-bit: 10 USB, 11 Ethernet, 12 WiFi
constexpr int kActiveInterfaceUsb = 10;
constexpr int kActiveInterfaceEthernet = 11;
constexpr int kActiveInterfaceWifi = 12;
constexpr int kMaxPacketBytesUsb = 49900;       // 16-bit
constexpr int kMaxPacketBytesEthernet = 49910;  // 16-bit
constexpr int kMaxPacketBytesWifi = 49920;      // 16-bit

// Error records: record s (0 to 15) is four 16-bit registers at 55000 + 4s:
// device error code, Modbus exception number, register address, transaction ID.
constexpr int kErrorRecordBase = 55000;
constexpr int kErrorRecordRegisters = 4;

constexpr int kFirmwareVersion = 60004;  // float
constexpr int kHardwareOptions = 60010;  // 32-bit: bit 0 selects high-resolution calibration
constexpr int kSerialNumber = 60028;     // 32-bit
constexpr int kDeviceName = 60500;       // 25 registers, 50 bytes
constexpr int kDeviceNameRegisters = 25;

// Calibration constants in flash.
constexpr int kFlashPointer = 61810;   // 32-bit, written
constexpr int kFlashReadData = 61812;  // floats, read
constexpr int kCalibrationFlashAddress = 3948544;

constexpr int kProductId = 65000;  // 16-bit: equals the device type

}  // namespace dqx::reg

#endif
