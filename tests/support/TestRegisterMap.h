#ifndef DQX_TESTS_SUPPORT_TESTREGISTERMAP_H
#define DQX_TESTS_SUPPORT_TESTREGISTERMAP_H

#include "constants/ModbusInterpreter.h"

namespace dqx::test {

// A small register map for tests, independent of the shipped constants file:
// plain memory ranges, so that array calls step through consecutive addresses.
inline void UseTestRegisterMap() {
    ModbusInterpreter::GetInstance()->LoadFromString(R"json({"registers": [
        {"address": 0, "type": "FLOAT32", "name": "AIN#(0:254)"},
        {"address": 1000, "type": "FLOAT32", "name": "TEST_F#(0:199)"},
        {"address": 4000, "type": "UINT16", "name": "TEST_U#(0:99)"},
        {"address": 10000, "type": "UINT16", "name": "TEST_W#(0:999)"},
        {"address": 20000, "type": "UINT16", "name": "TEST_FIFO", "isBuffer": true}
    ]})json");
}

}  // namespace dqx::test

#endif
