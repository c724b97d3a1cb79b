#ifndef DQX_API_DECORATEDAPI_H
#define DQX_API_DECORATEDAPI_H

#include <cstdint>
#include <memory>

namespace dqx {

class DQXDev;
class UserIntent;

// The register routines every part of the library reads and writes device
// registers with. Each returns an error code (0 for success) instead of
// raising it.
namespace regs {

// Frames of any mix of reads and writes, values converted by type.
int ExecuteAddresses(const std::shared_ptr<DQXDev>& device, int numFrames, const int* addresses,
                     const int* types, const int* directions, const int* numValues, double* values,
                     int* errorAddress);
// One frame, bytes in wire order (big-endian registers).
int TransferRegisters(const std::shared_ptr<DQXDev>& device, int direction, int address,
                      int registers, uint8_t* buffer);
// One value in host order, converted to and from wire order unless raw.
int TransferRegisterValue(const std::shared_ptr<DQXDev>& device, int direction, int address,
                          int registers, bool raw, uint8_t* buffer);
int WriteRegisterUInt16(const std::shared_ptr<DQXDev>& device, int address, uint32_t value);
int WriteRegisterUInt32(const std::shared_ptr<DQXDev>& device, int address, uint32_t value);
int WriteRegisterInt32(const std::shared_ptr<DQXDev>& device, int address, int32_t value);
int WriteRegisterFloat32(const std::shared_ptr<DQXDev>& device, int address, float value);
int ReadRegisterUInt16(const std::shared_ptr<DQXDev>& device, int address, uint16_t* value);
int ReadRegisterUInt32(const std::shared_ptr<DQXDev>& device, int address, uint32_t* value);
int ReadRegisterInt32(const std::shared_ptr<DQXDev>& device, int address, int32_t* value);
int ReadRegisterFloat32(const std::shared_ptr<DQXDev>& device, int address, float* value);
// One numeric value as a double, as DQX_eReadAddress gives it.
int ReadRegisterValue(const std::shared_ptr<DQXDev>& device, int address, int type, double* value);
// Runs a request its caller filled.
int ExecutePreparedRequest(UserIntent& request, int* errorAddress);
// Reads several frames raw into destination, in frame order.
int ReadFramesRaw(UserIntent* request, int count, const int* addresses, const int* registerCounts,
                  uint8_t* destination);

// The cores of the exported register calls; these raise error codes.
void AddressesCore(const std::shared_ptr<DQXDev>& device, int numFrames, const int* addresses,
                   const int* types, const int* directions, const int* numValues, double* values,
                   int* errorAddress);
void SingleValue(const std::shared_ptr<DQXDev>& device, int direction, int address, int type,
                 double* value);
void ArrayCore(const std::shared_ptr<DQXDev>& device, int direction, int address, int type,
               int numValues, double* values, int* errorAddress);
void ReadString(const std::shared_ptr<DQXDev>& device, int address, char* text);
void WriteString(const std::shared_ptr<DQXDev>& device, int address, const char* text);
// Whether every request of an array call goes to the same address; the
// register map answers once it exists (an unknown address counts as a buffer).
using BufferAddressCheck = bool (*)(int address);
void SetBufferAddressCheck(BufferAddressCheck check);

}  // namespace regs
}  // namespace dqx

#endif
