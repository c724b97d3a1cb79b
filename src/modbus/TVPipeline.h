#ifndef DQX_MODBUS_TVPIPELINE_H
#define DQX_MODBUS_TVPIPELINE_H

#include <memory>

#include "modbus/Buffer.h"
#include "modbus/ModbusOperation.h"

namespace dqx {

class UserIntent;
class TransactionIDGenerator;

// Turns requests into Modbus operations and runs them.
class TVPipeline {
public:
    // Checks a request's registers against the device's firmware; raises
    // DQXE_OLD_FIRMWARE for a register newer than the firmware.
    using OldFirmwareChecker = void (*)(const UserIntent& request);

    // Runs one request against its target: builds its operation when needed,
    // takes the device's and connection's locks, recovers once from a lost link
    // or a stale response, and stores the read data in the request.
    static void ExecuteIntent(UserIntent& request, int* errorAddress);
    // One attempt of the request's operation.
    static void RunOperation(UserIntent& request, Buffer& output, int* errorAddress);

    static int ChooseOperationKind(const UserIntent& request);
    // Builds and attaches the request's operation (nothing for an ignored request).
    static void CreateOperation(UserIntent& request, int maxBytes);
    static std::unique_ptr<ModbusOperation> MakeOperation(int kind,
                                                          const TransactionIDGenerator& generator,
                                                          UserIntent& request, int maxBytes);

    // The register map installs its checker once it exists.
    static void SetOldFirmwareChecker(OldFirmwareChecker checker);
    // Runs the checker when there is one: DQXE_OLD_FIRMWARE is raised on, any
    // other failure of the check is only logged.
    static void CheckOldFirmware(const UserIntent& request);
};

}  // namespace dqx

#endif
