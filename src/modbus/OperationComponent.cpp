/*
 * Runs a component table over a packet in three passes: Write fills the request, Test checks the
 * response field by field, and Read copies the returned fields to the output. Each pass walks
 * every row in order and moves the buffer cursor by that row's size. Test and Read therefore each
 * need a response buffer positioned at its first byte. A row that is skipped rather than left out
 * keeps the later rows aligned.
 */
#include "modbus/OperationComponent.h"

#include "api/TevorakM.h"

namespace dqx {

// A header field has the same size in request and response: it is written as value, checked
// against expected (raising error on a mismatch) and passed over when data are read.
OperationComponent OperationComponent::HeaderField(int size, uint32_t value, uint32_t expected,
                                                   int error) {
    OperationComponent c;
    c.size = size;
    c.write = kWriteBigEndian;
    c.writeValue = value;
    c.test = kTestEcho;
    c.testValue = expected;
    c.testError = error;
    c.read = kReadSkip;
    return c;
}

void ComponentList::Write(Buffer& request) const {
    for (const OperationComponent& c : rows_) {
        switch (c.write) {
            case OperationComponent::kWriteBigEndian: {
                uint8_t bytes[4];
                // Takes the low size bytes of writeValue, most significant first: a value of
                // 0x1234 with size 2 writes 0x12 and then 0x34.
                for (int i = 0; i < c.size && i < 4; ++i)
                    bytes[i] = static_cast<uint8_t>(c.writeValue >> (8 * (c.size - 1 - i)));
                request.WriteBytes(bytes, c.size);
                break;
            }
            case OperationComponent::kWriteData:
                if (c.size > 0) {
                    if (c.writeData == nullptr) throw static_cast<int>(DQXE_NULL_OBJECT);
                    request.WriteBytes(c.writeData, c.size);
                }
                break;
            case OperationComponent::kWriteSkip:
                // Moves past size bytes of the request without writing them, so whatever the block
                // already held there stays.
                request.TakeBytes(c.size);
                break;
            case OperationComponent::kWriteNothing:
                break;
        }
    }
}

void ComponentList::Test(Buffer& response) const {
    for (const OperationComponent& c : rows_) {
        switch (c.test) {
            case OperationComponent::kTestEcho: {
                const uint8_t* field = response.TakeBytes(c.size);
                uint32_t value = 0;
                // Assembles the field big-endian, so the bytes 0x00 0x06 give 6, which is then
                // compared with testValue.
                for (int i = 0; i < c.size; ++i) value = (value << 8) | field[i];
                if (value != c.testValue) throw c.testError;
                break;
            }
            case OperationComponent::kTestSkip:
                if (c.size > 0) response.TakeBytes(c.size);
                break;
            case OperationComponent::kTestNothing:
                break;
        }
    }
}

void ComponentList::Read(Buffer& response, Buffer& output) const {
    for (const OperationComponent& c : rows_) {
        switch (c.read) {
            case OperationComponent::kReadReturn:
                if (c.size > 0) {
                    const uint8_t* data = response.TakeBytes(c.size);
                    output.WriteBytes(data, c.size);
                }
                break;
            case OperationComponent::kReadSkip:
                if (c.size > 0) response.TakeBytes(c.size);
                break;
            case OperationComponent::kReadNothing:
                break;
        }
    }
}

}  // namespace dqx
