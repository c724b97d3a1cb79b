/*
 * Each call yields 0 in mode 0, otherwise the library counter's next value for mode_.
 */
#include "modbus/TransactionIDGenerator.h"

#include "config/LibraryConfigurations.h"

namespace dqx {

uint16_t TransactionIDGenerator::Next() const {
    if (mode_ == 0) return 0;
    return LibraryConfigurations::GetInstance()->NextTransactionID(mode_);
}

}  // namespace dqx
