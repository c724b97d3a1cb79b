#ifndef DQX_MODBUS_TRANSACTIONIDGENERATOR_H
#define DQX_MODBUS_TRANSACTIONIDGENERATOR_H

#include <cstdint>

namespace dqx {

// Hands out the transaction identifiers of one request's packets: 0 in mode 0,
// otherwise the next value of the library-wide counter.
class TransactionIDGenerator {
public:
    explicit TransactionIDGenerator(int mode) : mode_(mode) {}
    uint16_t Next() const;
    int GetMode() const { return mode_; }

private:
    int mode_;
};

}  // namespace dqx

#endif
