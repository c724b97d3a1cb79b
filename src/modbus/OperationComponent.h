#ifndef DQX_MODBUS_OPERATIONCOMPONENT_H
#define DQX_MODBUS_OPERATIONCOMPONENT_H

#include <cstddef>
#include <cstdint>

#include "modbus/Buffer.h"
#include "modbus/SmallVector.h"

namespace dqx {

// One field of a Modbus packet as a row of a table: how it is written into the
// request, how it is tested in the response, and how it is read out of the
// response. The same list of rows builds the request, checks the response and
// delivers the read data, so the three can never disagree on the layout.
struct OperationComponent {
    enum Write : uint8_t {
        kWriteBigEndian,  // writeValue, most significant byte first (1 or 2 bytes)
        kWriteData,       // size bytes from writeData, unchanged
        kWriteSkip,       // leave size bytes, advance
        kWriteNothing,    // the field is not in the request
    };
    enum Test : uint8_t {
        kTestEcho,     // the field, big-endian, must equal testValue, else testError
        kTestSkip,     // take size bytes unchecked
        kTestNothing,  // the field is not in the response
    };
    enum Read : uint8_t {
        kReadReturn,   // copy size bytes to the output
        kReadSkip,     // advance over size bytes
        kReadNothing,  // the field is not in the response
    };

    int size = 0;
    Write write = kWriteNothing;
    uint32_t writeValue = 0;
    const uint8_t* writeData = nullptr;
    Test test = kTestNothing;
    uint32_t testValue = 0;
    int testError = 0;
    Read read = kReadNothing;

    static OperationComponent HeaderField(int size, uint32_t value, uint32_t expected, int error);
};

// An ordered list of components: a whole packet, or a part of one. The rows of
// a packet of up to two frames are held inline (five header rows and four a
// frame), so the common request builds its table without an allocation.
class ComponentList {
public:
    static constexpr size_t kInlineRows = 13;
    using RowList = SmallVector<OperationComponent, kInlineRows>;

    void Add(const OperationComponent& component) { rows_.push_back(component); }
    void Clear() { rows_.clear(); }
    void Reserve(size_t n) { rows_.reserve(n); }
    RowList& Rows() { return rows_; }

    void Write(Buffer& request) const;
    void Test(Buffer& response) const;
    void Read(Buffer& response, Buffer& output) const;

private:
    RowList rows_;
};

}  // namespace dqx

#endif
