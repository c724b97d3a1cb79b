/*
 * Follows a caller's arrays through each stage of a request. IntentFactory converts and checks
 * values and turns them into frames of a UserIntent. The intent merges touching frames and writes
 * read data back into the caller's values. PacketSplitter and TVPipeline split frames into packets
 * and pick and build the operation kind. The Request helper owns the arrays and a scripted
 * connection. Its Build hands AddFrames pointers into those arrays, and read values are later
 * written through the values pointer, so no Add may follow Build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "modbus/ChunkedFeedbacks.h"
#include "modbus/FeedbackModbusOperation.h"
#include "modbus/IntentFactory.h"
#include "modbus/PacketSplitter.h"
#include "modbus/StandardBuffer.h"
#include "modbus/TVPipeline.h"
#include "modbus/UserIntent.h"
#include "support/Raised.h"
#include "support/ScriptedConnection.h"
#include "transport/CuratedConnection.h"

namespace dqx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ScriptedConnection;

using test::Raised;

// A request to a scripted K5 with the caller's arrays kept alongside.
struct Request {
    // Uses 1040 bytes per packet and a K5 unless a test asks otherwise, with multiple feedbacks
    // allowed.
    explicit Request(int maxBytes = 1040, int deviceType = DQX_dtK5)
        : connection(std::make_shared<ScriptedConnection>(deviceType, kMediumEthernet, maxBytes)) {
        intent.SetConnection(connection);
        IntentOptions options;
        options.SetAllowsMultipleFeedbacks(true);
        intent.SetOptions(options);
    }
    // The frame's count is the number of its values, which are appended to one flat array in frame
    // order.
    void Add(int address, int direction, int type, std::vector<double> frameValues) {
        addresses.push_back(address);
        directions.push_back(direction);
        types.push_back(type);
        counts.push_back(static_cast<int>(frameValues.size()));
        values.insert(values.end(), frameValues.begin(), frameValues.end());
    }
    void Build() {
        IntentFactory::AddFrames(intent, static_cast<int>(addresses.size()), addresses.data(),
                                 directions.data(), counts.data(), types.data(), values.data());
    }
    std::shared_ptr<ScriptedConnection> connection;
    UserIntent intent;
    std::vector<int> addresses, directions, types, counts;
    std::vector<double> values;
};

TEST(IntentFactory, ValueConversion) {
    struct Case {
        int type;
        double value;
        Bytes bytes;  // empty: refused with DQXE_INVALID_VALUE
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers are truncated toward zero and wrap to their width, so 70000.7 gives 70000 - 65536 =
    // 4464 = 0x1170 and -2.9 gives -2 = 0xFFFFFFFE. The larger values shown and NaN are refused.
    // Bytes come out most significant first: 3000000000 is 0xB2D05E00, 1.5 as a float is
    // 0x3FC00000, and a byte keeps only 0x141 & 0xFF = 0x41.
    const Case cases[] = {
        {DQX_UINT16, -1.0, {0xFF, 0xFF}},
        {DQX_UINT16, 70000.7, {0x11, 0x70}},
        {DQX_UINT16, 5e9, {}},
        {DQX_UINT16, nan, {}},
        {DQX_UINT32, 3000000000.0, {0xB2, 0xD0, 0x5E, 0x00}},
        {DQX_UINT32, -1.0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {DQX_UINT32, 1e20, {}},
        {DQX_INT32, -2.9, {0xFF, 0xFF, 0xFF, 0xFE}},
        {DQX_INT32, 3000000000.0, {}},
        {DQX_FLOAT32, 1.5, {0x3F, 0xC0, 0x00, 0x00}},
        {DQX_BYTE, 0x141, {0x41}},
        {DQX_BYTE, nan, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {0};
        int code = Raised([&] { IntentFactory::EncodeValue(c.type, c.value, out); });
        if (c.bytes.empty()) {
            EXPECT_EQ(code, DQXE_INVALID_VALUE) << c.type << " " << c.value;
        } else {
            EXPECT_EQ(code, 0) << c.type << " " << c.value;
            EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes) << c.type << " " << c.value;
        }
    }
    // The same four bytes decode as 3000000000 unsigned and as 3000000000 - 2^32 = -1294967296
    // signed.
    const uint8_t word[4] = {0xB2, 0xD0, 0x5E, 0x00};
    EXPECT_EQ(IntentFactory::DecodeValue(DQX_UINT32, word), 3000000000.0);
    EXPECT_EQ(IntentFactory::DecodeValue(DQX_INT32, word), -1294967296.0);
}

TEST(IntentFactory, FrameSizes) {
    // String writes of 4 or 5 characters both take 6 bytes, while a 4-character read takes 4.
    // Three byte values are padded to 4, and type 7 is refused.
    EXPECT_EQ(IntentFactory::FrameByteCount(DQX_STRING, 5, DQX_WRITE), 6);
    EXPECT_EQ(IntentFactory::FrameByteCount(DQX_STRING, 4, DQX_WRITE), 6);
    EXPECT_EQ(IntentFactory::FrameByteCount(DQX_STRING, 4, DQX_READ), 4);
    EXPECT_EQ(IntentFactory::FrameByteCount(DQX_BYTE, 3, DQX_READ), 4);
    EXPECT_EQ(IntentFactory::FrameByteCount(DQX_FLOAT32, 3, DQX_READ), 12);
    EXPECT_EQ(Raised([] { IntentFactory::FrameByteCount(7, 1, 0); }), DQXE_INVALID_DATA_TYPE);
}

TEST(IntentFactory, ValuesPerRequest) {
    struct Case {
        int usable, direction;
        bool singleDirection;
        int bytesPerValue, values;  // values 0: refused with DQXE_PACKET_SIZE_TOO_LARGE
    };
    // Feedback reads allow (usable - 8) / bytesPerValue values, so 56 gives 12 and 64 gives 14. A
    // function 3 response has 9 bytes before its data, so 64 gives 13 with 4-byte values and 27
    // with 2-byte ones. Large links are capped at 127 values in both kinds. A link that cannot
    // carry one value raises DQXE_PACKET_SIZE_TOO_LARGE and leaves values at 0.
    const Case cases[] = {
        {56, DQX_READ, false, 4, 12},
        {1040, DQX_READ, false, 4, 127},
        {1040, DQX_READ, true, 4, 127},
        {64, DQX_WRITE, false, 2, 25},
        {64, DQX_WRITE, true, 2, 25},
        // A feedback response is 8 bytes and its data; a function 3 response
        // has a byte count as well, so 56 bytes of data would make 65.
        {64, DQX_READ, false, 4, 14},
        {64, DQX_READ, true, 4, 13},
        {64, DQX_READ, true, 2, 27},
        {64, DQX_WRITE, true, 4, 12},
        // Links too small for one value: an error, never a division by zero.
        {0, DQX_READ, false, 4, 0},
        {8, DQX_READ, false, 4, 0},
        {11, DQX_READ, false, 4, 0},
        {12, DQX_READ, true, 4, 0},
        {-5, DQX_WRITE, false, 1, 0},
    };
    for (const Case& c : cases) {
        int values = 0;
        int code = Raised([&] {
            values = IntentFactory::ValuesPerRequest(c.usable, c.direction, c.singleDirection,
                                                     c.bytesPerValue);
        });
        EXPECT_EQ(code, c.values == 0 ? DQXE_PACKET_SIZE_TOO_LARGE : 0)
            << c.usable << " " << c.direction << " " << c.singleDirection;
        EXPECT_EQ(values, c.values) << c.usable << " " << c.direction << " " << c.singleDirection;
    }
}

TEST(IntentFactory, Validation) {
    struct Case {
        const char* what;
        std::vector<int> counts, directions, types;
        int code;
    };
    // A count of 0, a negative count, direction 2 and type 4 are each refused with their own code.
    // values holds 8 doubles, more than any case's total count.
    const Case cases[] = {
        {"empty frame", {1, 0}, {0, 0}, {0, 0}, DQXE_ZERO_LENGTH_ARRAY},
        {"negative count", {1, -2}, {0, 0}, {0, 0}, DQXE_INVALID_VALUE},
        {"direction", {1}, {2}, {0}, DQXE_INVALID_DIRECTION},
        {"type", {1}, {0}, {4}, DQXE_INVALID_DATA_TYPE},
        {"good", {1, 2}, {0, 1}, {3, 0}, 0},
    };
    for (const Case& c : cases) {
        UserIntent intent;
        std::vector<int> addresses(c.counts.size(), 0);
        std::vector<double> values(8, 0.0);
        int code = Raised([&] {
            IntentFactory::AddFrames(intent, static_cast<int>(c.counts.size()), addresses.data(),
                                     c.directions.data(), c.counts.data(), c.types.data(),
                                     values.data());
        });
        EXPECT_EQ(code, c.code) << c.what;
    }
    UserIntent none;
    // An empty frame list with null arrays raises DQXE_INVALID_VALUE, not DQXE_ZERO_LENGTH_ARRAY.
    EXPECT_EQ(Raised([&] {
                  IntentFactory::AddFrames(none, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
              }),
              DQXE_INVALID_VALUE);
}

TEST(IntentFactory, ZeroLengthArrayModes) {
    // The settings object is shared by the whole library. The test sets the ignore mode by name
    // and ends by writing numeric mode 1, which the last case shows refuses empty frames again.
    auto settings = LibraryConfigurations::GetInstance();
    ASSERT_TRUE(settings->WriteFromText("DQX_ZERO_LENGTH_ARRAY_MODE",
                                        "DQX_ZERO_LENGTH_ARRAY_IGNORE_OPERATION"));
    int addresses[2] = {0, 2}, directions[2] = {0, 0}, types[2] = {0, 0};
    double values[2] = {0, 0};
    int empty[2] = {0, 0}, mixed[2] = {0, 1};
    // When every frame is empty the intent is marked ignored and keeps no frames, but building its
    // request still raises DQXE_ZERO_LENGTH_ARRAY. One empty frame beside a non-empty one is
    // refused outright even in this mode.
    UserIntent ignored;
    EXPECT_EQ(Raised([&] {
                  IntentFactory::AddFrames(ignored, 2, addresses, directions, empty, types, values);
              }),
              0);
    EXPECT_TRUE(ignored.IsIgnored());
    EXPECT_TRUE(ignored.Frames().empty());
    Bytes sink(8);
    EXPECT_EQ(Raised([&] { ignored.BuildRequestBytes(sink.data()); }), DQXE_ZERO_LENGTH_ARRAY);
    UserIntent refused;
    EXPECT_EQ(Raised([&] {
                  IntentFactory::AddFrames(refused, 2, addresses, directions, mixed, types, values);
              }),
              DQXE_ZERO_LENGTH_ARRAY);
    ASSERT_TRUE(settings->WriteNumeric("DQX_ZERO_LENGTH_ARRAY_MODE", 1));
    UserIntent errorMode;
    EXPECT_EQ(Raised([&] {
                  IntentFactory::AddFrames(errorMode, 2, addresses, directions, empty, types,
                                           values);
              }),
              DQXE_ZERO_LENGTH_ARRAY);
}

// Three FLOAT32 reads at 0, 2 and 4 each cover 2 registers and touch, so they become one
// 6-register frame that still yields 3 values. The response bytes are big-endian IEEE floats 1.0,
// 2.0 and 3.0, and DistributeReadValues writes them into r.values.
TEST(UserIntent, ContiguousFloatsMergeAndValuesLandInOrder) {
    Request r(64);
    for (int a : {0, 2, 4}) r.Add(a, DQX_READ, DQX_FLOAT32, {0});
    r.Build();
    TVPipeline::CreateOperation(r.intent, 64);
    ASSERT_EQ(r.intent.Frames().size(), 1u);
    EXPECT_EQ(r.intent.Frames()[0].GetNumRegisters(), 6);
    EXPECT_EQ(r.intent.GetFrameNumValues(0), 3);

    const Bytes data = {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0};  // 1, 2, 3
    r.intent.SetResponseData(data.data(), static_cast<int>(data.size()));
    r.intent.DistributeReadValues();
    EXPECT_EQ(r.values, (std::vector<double>{1, 2, 3}));
}

TEST(UserIntent, MergeRules) {
    struct Case {
        const char* what;
        std::function<void(Request&)> add;
        std::vector<int> registersPerFrame;
    };
    // Each case adds two frames and lists the register counts left after condensing. Frames at 100
    // and 102 leave register 101 between them. Three BYTE writes fill 2 registers with a pad, so
    // frames at 100 and 102 stay apart. Six bytes fill 100 to 102 exactly and merge with the 2
    // bytes at 103 into 4 registers. Two-character strings take 1 register each and are not
    // merged.
    const Case cases[] = {
        {"more than two values stay apart",
         [](Request& r) {
             r.Add(100, 0, DQX_UINT16, {0, 0, 0});
             r.Add(103, 0, DQX_UINT16, {0, 0, 0});
         },
         {3, 3}},
        {"gap",
         [](Request& r) {
             r.Add(100, 0, DQX_UINT16, {0});
             r.Add(102, 0, DQX_UINT16, {0});
         },
         {1, 1}},
        {"direction",
         [](Request& r) {
             r.Add(100, 0, DQX_UINT16, {0});
             r.Add(101, 1, DQX_UINT16, {0});
         },
         {1, 1}},
        {"odd byte frames keep their pad",
         [](Request& r) {
             r.Add(100, 1, DQX_BYTE, {1, 2, 3});
             r.Add(102, 1, DQX_BYTE, {4, 5, 6});
         },
         {2, 2}},
        {"even byte frames merge",
         [](Request& r) {
             r.Add(100, 1, DQX_BYTE, {1, 2, 3, 4, 5, 6});
             r.Add(103, 1, DQX_BYTE, {7, 8});
         },
         {4}},
        {"strings stay apart",
         [](Request& r) {
             r.Add(100, 0, DQX_STRING, {0, 0});
             r.Add(101, 0, DQX_STRING, {0, 0});
         },
         {1, 1}},
    };
    for (const Case& c : cases) {
        Request r;
        c.add(r);
        r.Build();
        r.intent.CondenseAddresses(kKindChunkedFeedback);
        std::vector<int> registers;
        for (const Frame& f : r.intent.Frames()) registers.push_back(f.GetNumRegisters());
        EXPECT_EQ(registers, c.registersPerFrame) << c.what;
    }
}

// 300 contiguous UINT16 writes are merged into frames of at most 255 registers, 255 + 45. The
// request is 8 + (4 + 510) + (4 + 90) = 616 bytes, within 1040.
TEST(UserIntent, ThreeHundredContiguousWritesStayWithinTheCountByte) {
    Request r(1040);
    for (int i = 0; i < 300; ++i) r.Add(1000 + i, DQX_WRITE, DQX_UINT16, {static_cast<double>(i)});
    r.Build();
    TVPipeline::CreateOperation(r.intent, 1040);
    // The two merged frames fit one packet: whatever the operation is, its
    // request bytes are walked packet by packet.
    ModbusOperation* op = r.intent.GetOperation();
    ASSERT_NE(op, nullptr);
    Bytes request(static_cast<size_t>(op->GetRequestSize()));
    op->BuildRequest(request.data());
    // Walk every packet: each frame's count byte x 2 is its data length.
    size_t offset = 0;
    int frames = 0, valuesSeen = 0;
    // Each packet spans its length field plus the 6 bytes up to and including that field. Frames
    // start after the 8-byte header, each with direction 1 for write, a 16-bit address and a
    // register count. Then come 2 bytes per register holding the values 0 to 299 in order.
    while (offset < request.size()) {
        const size_t length =
            static_cast<size_t>((request[offset + 4] << 8) | request[offset + 5]) + 6;
        ASSERT_LE(offset + length, request.size());
        size_t pos = offset + 8;
        while (pos < offset + length) {
            const int registers = request[pos + 3];
            ASSERT_EQ(request[pos], 1);
            pos += 4;
            for (int k = 0; k < registers; ++k, ++valuesSeen)
                ASSERT_EQ((request[pos + 2 * k] << 8) | request[pos + 2 * k + 1], valuesSeen);
            pos += static_cast<size_t>(2 * registers);
            ++frames;
        }
        // Frames must fill the packet exactly, leaving no trailing or missing bytes.
        ASSERT_EQ(pos, offset + length);
        offset += length;
    }
    EXPECT_EQ(valuesSeen, 300);
    EXPECT_EQ(frames, 2);  // 255 + 45 registers
}

TEST(UserIntent, OversizedFeedbackFrameIsRefusedBeforeSending) {
    Request r(1040);
    std::vector<double> many(200, 1.0);
    r.Add(0, DQX_READ, DQX_FLOAT32, many);  // 400 registers: refused as the frame is built
    EXPECT_EQ(Raised([&] {
                  r.Build();
                  TVPipeline::CreateOperation(r.intent, 1040);
              }),
              DQXE_PACKET_SIZE_TOO_LARGE);
    EXPECT_TRUE(r.connection->sent.empty());
}

// Only read frames take response bytes, in frame order: two UINT16 values, a 4-byte INT32 of -2,
// three bytes plus a pad byte that is skipped, and two characters, one per value. The write
// frame's 7 stays untouched between them.
TEST(UserIntent, DistributionByType) {
    Request r;
    r.Add(0, DQX_READ, DQX_UINT16, {0, 0});
    r.Add(10, DQX_WRITE, DQX_UINT16, {7});
    r.Add(20, DQX_READ, DQX_INT32, {0});
    r.Add(30, DQX_READ, DQX_BYTE, {0, 0, 0});
    r.Add(40, DQX_READ, DQX_STRING, {0, 0});
    r.Build();
    const Bytes data = {0,    1,    0xFF, 0xFF,  // two UINT16
                        0xFF, 0xFF, 0xFF, 0xFE,  // INT32
                        9,    8,    7,    0xEE,  // three bytes and a pad
                        'h',  'i'};
    r.intent.SetResponseData(data.data(), static_cast<int>(data.size()));
    r.intent.DistributeReadValues();
    EXPECT_EQ(r.values, (std::vector<double>{1, 65535, 7, -2, 9, 8, 7, 'h', 'i'}));

    // An intent with no frames or response data raises DQXE_INTENT_NOT_EXECUTABLE instead of
    // distributing.
    UserIntent incomplete;
    EXPECT_EQ(Raised([&] { incomplete.DistributeReadValues(); }), DQXE_INTENT_NOT_EXECUTABLE);
}

// Each 2-register read costs 4 request bytes and 4 response bytes after an 8-byte header. A
// 20-byte limit therefore holds 3 frames (8 + 12 = 20), and 7 frames split 3, 3, 1.
TEST(PacketSplitter, PacketsOfAtMostTheMaximum) {
    std::vector<Bytes> keep(7, Bytes(4));
    std::vector<Frame> frames;
    for (int i = 0; i < 7; ++i)
        frames.emplace_back(2 * i, keep[static_cast<size_t>(i)].data(), 2, DQX_READ);
    PacketSplitter splitter(frames, 20);
    std::vector<size_t> sizes;
    while (splitter.HasMore()) sizes.push_back(splitter.Next().size());
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1}));

    // A 300-register write exceeds 64 bytes by itself, yet it gets a packet of its own rather than
    // being refused here. The read after it goes in the next packet.
    Bytes big(600);
    std::vector<Frame> one = {Frame(0, big.data(), 300, DQX_WRITE),
                              Frame(400, keep[0].data(), 2, DQX_READ)};
    PacketSplitter alone(one, 64);
    EXPECT_EQ(alone.Next().size(), 1u);  // too large, but a packet of its own
    EXPECT_EQ(alone.Next().size(), 1u);
    EXPECT_FALSE(alone.HasMore());
}

// With a 20-byte limit the seven FLOAT32 reads split 3, 3, 1, and responses are 8 + 12 and 8 + 4
// either way. Without condensing each member sends one 4-byte frame per read, 20 bytes. With
// condensing, the three touching reads of a member form one frame and its request is 12 bytes.
TEST(TVPipeline, SevenReadsInThreePackets) {
    for (bool condense : {false, true}) {
        Request r(20);
        for (int i = 0; i < 7; ++i) r.Add(2 * i, DQX_READ, DQX_FLOAT32, {0});
        r.intent.SetCondenseAddresses(condense);
        r.Build();
        TVPipeline::CreateOperation(r.intent, 20);
        auto* op = dynamic_cast<ChunkedFeedbacks*>(r.intent.GetOperation());
        ASSERT_NE(op, nullptr);
        ASSERT_EQ(op->MemberCount(), 3u);
        std::vector<int> requests, responses;
        for (size_t i = 0; i < 3; ++i) {
            requests.push_back(op->Member(i).GetRequestSize());
            responses.push_back(op->Member(i).GetResponseSize());
        }
        EXPECT_EQ(responses, (std::vector<int>{20, 20, 12})) << condense;
        EXPECT_EQ(requests,
                  condense ? (std::vector<int>{12, 12, 12}) : (std::vector<int>{20, 20, 12}))
            << condense;
    }
}

TEST(TVPipeline, OperationKinds) {
    struct Case {
        const char* what;
        int deviceType;
        bool feedback, multiple, single;
        int frames;
        int kind;
    };
    const Case cases[] = {
        {"register calls", DQX_dtK5, true, true, false, 2, kKindChunkedFeedback},
        {"raw feedback", DQX_dtK5, true, false, false, 2, kKindFeedback},
        {"gauge, one frame", DQX_dtGAUGE, true, true, true, 1, kKindSingleDirection},
        {"pxr, three frames", DQX_dtPXR, true, true, true, 3, kKindSimulatedFeedback},
        {"gauge without single direction", DQX_dtGAUGE, true, true, false, 1, -DQXE_UNKNOWN_ERROR},
        {"single direction only", DQX_dtK5, false, false, true, 1, kKindSingleDirection},
        {"no option, K2 speaks feedback", DQX_dtK2, false, false, false, 1, kKindFeedback},
        {"no option, V1 does not", DQX_dtV1, false, false, false, 1, -DQXE_UNKNOWN_ERROR},
        {"no option, unknown type", 1234, false, false, false, 1, -DQXE_UNEXPECTED_CASE},
        {"demo", -4, true, true, false, 1, kKindDemo},
    };
    for (const Case& c : cases) {
        Request r(1040, c.deviceType);
        IntentOptions options;
        options.allowsFeedback = c.feedback;
        options.allowsMultipleFeedbacks = c.multiple;
        options.allowsSingleDirection = c.single;
        r.intent.SetOptions(options);
        for (int i = 0; i < c.frames; ++i) r.Add(10 * i, DQX_READ, DQX_UINT16, {0});
        r.Build();
        int kind = 0;
        // A raised code is negated so the kind column can hold both operation kinds and error
        // codes.
        int code = Raised([&] { kind = TVPipeline::ChooseOperationKind(r.intent); });
        EXPECT_EQ(code ? -code : kind, c.kind) << c.what;
    }
}

// On a gauge the three frames go out as back-to-back standard requests: a 12-byte function 3 read,
// a 15-byte function 16 write of one register and another 12-byte read. Their transaction ids
// count up from the first and wrap at 65536. Bytes 12 and 27 begin the second and third requests,
// and bytes 7 and 19 are the first two function codes.
TEST(TVPipeline, SimulatedFeedbackUsesConsecutiveTransactionIds) {
    Request r(1040, DQX_dtGAUGE);
    IntentOptions options;
    options.SetAllowsMultipleFeedbacks(true);
    options.allowsSingleDirection = true;
    r.intent.SetOptions(options);
    r.Add(0, DQX_READ, DQX_UINT16, {0});
    r.Add(10, DQX_WRITE, DQX_UINT16, {5});
    r.Add(20, DQX_READ, DQX_UINT16, {0});
    r.Build();
    TVPipeline::CreateOperation(r.intent, 1040);
    Bytes request(static_cast<size_t>(r.intent.GetOperation()->GetRequestSize()));
    r.intent.BuildRequestBytes(request.data());
    ASSERT_EQ(request.size(), 12u + 15u + 12u);
    const int first = (request[0] << 8) | request[1];
    EXPECT_EQ((request[12] << 8) | request[13], (first + 1) & 0xFFFF);
    EXPECT_EQ((request[27] << 8) | request[28], (first + 2) & 0xFFFF);
    EXPECT_EQ(request[7], 3);
    EXPECT_EQ(request[19], 16);
}

// Four FLOAT32 reads fit 3 to a 20-byte packet, giving two members. The first member's reply
// carries 12 data bytes (length field 14), then the connection fails the second. The error
// propagates, but the 12 bytes already written stay in the output and the position stops at 12.
TEST(TVPipeline, ChunkedFailureKeepsEarlierPacketsData) {
    Request r(20);
    r.intent.SetCondenseAddresses(false);
    for (int i = 0; i < 4; ++i) r.Add(10 * i, DQX_READ, DQX_FLOAT32, {0});
    r.Build();
    TVPipeline::CreateOperation(r.intent, 20);
    auto* op = dynamic_cast<ChunkedFeedbacks*>(r.intent.GetOperation());
    ASSERT_NE(op, nullptr);
    ASSERT_EQ(op->MemberCount(), 2u);
    auto* first = dynamic_cast<FeedbackModbusOperation*>(&op->Member(0));
    // The reply reuses the first member's own transaction id so it passes the header checks.
    Bytes reply = {static_cast<uint8_t>(first->GetTransactionId() >> 8),
                   static_cast<uint8_t>(first->GetTransactionId()),
                   0,
                   0,
                   0,
                   14,
                   1,
                   76};
    for (int i = 0; i < 12; ++i) reply.push_back(static_cast<uint8_t>(i));
    r.connection->Answer(reply);
    r.connection->Fail(DQXE_NO_RESPONSE_BYTES);
    std::unique_ptr<CuratedConnection> link = CuratedConnection::For(r.connection);
    Bytes out(static_cast<size_t>(op->GetResponseDataSize()));
    StandardBuffer buffer(out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(Raised([&] { op->Execute(*link, 50, true, buffer, nullptr); }),
              DQXE_NO_RESPONSE_BYTES);
    EXPECT_EQ(buffer.GetPosition(), 12);
    EXPECT_EQ(out[11], 11);
}

// Without a connection the getters raise DQXE_NULL_OBJECT, the usable packet size falls back to 62
// and no operation can be built. With a connection limited to 500 bytes the usable size becomes
// 500, and an intent with no frames refuses index 0.
TEST(UserIntent, TargetsAndPredicates) {
    UserIntent intent;
    EXPECT_EQ(Raised([&] { intent.GetConnection(); }), DQXE_NULL_OBJECT);
    EXPECT_EQ(Raised([&] { intent.GetDevice(); }), DQXE_NULL_OBJECT);
    EXPECT_EQ(Raised([&] { intent.SetDevice(nullptr); }), DQXE_NULL_OBJECT);
    EXPECT_EQ(intent.UsableMaxPacketBytes(), 62);
    EXPECT_FALSE(intent.CanBuildOperation());
    EXPECT_EQ(Raised([&] { TVPipeline::CreateOperation(intent, 62); }), DQXE_INTENT_NOT_EXECUTABLE);

    auto connection = std::make_shared<ScriptedConnection>(DQX_dtK5, kMediumEthernet, 500);
    auto device = std::make_shared<DQXDev>(connection, 3);
    intent.SetConnection(connection);
    intent.SetDevice(device);
    EXPECT_TRUE(intent.HasDevice());
    EXPECT_EQ(intent.GetConnection(), connection);
    EXPECT_EQ(intent.UsableMaxPacketBytes(), 500);
    EXPECT_EQ(Raised([&] { intent.GetFrame(0); }), DQXE_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(Raised([&] { intent.ValueIndex(0, 0); }), DQXE_INDEX_OUT_OF_RANGE);
}

}  // namespace
}  // namespace dqx
