/*
 * Validates and parses the headers that precede stream samples, both in pushed packets and in
 * command-response frames. Every check logs the refused value and throws an int, so a caller's
 * catch receives either a DQXE_ code or, for statuses that IsStreamDataStatus rejects, the device
 * status itself.
 */
#include "stream/StreamDataReader.h"

#include <string>

#include "api/TevorakM.h"
#include "log/Logger.h"

namespace dqx {

// The expected Modbus length is the packet size minus 6, the transaction, protocol and length
// fields at offsets 0, 2 and 4; a 64-byte packet must say 58.
void StreamDataReader::CheckPacketHeader(const uint8_t* packet, int packetBytes, uint16_t counter) {
    // Checked in this order; the first mismatch ends the stream.
    const struct {
        int actual;
        int expected;
        const char* format;
        int code;
    } fields[] = {
        {StreamField16(packet), counter, "TransactionID was %d, but was expected to be %d",
         DQXE_TRANSACTION_ID_ERR},
        {StreamField16(packet + 2), 1, "Protocol was %d, but was expected to be %d",
         DQXE_PROTOCOL_ID_MISMATCH},
        {packet[7], kPacketFunction, "Function ID was %d, but was expected to be %d",
         DQXE_FUNCTION_CODE_MISMATCH},
        {StreamField16(packet + 4), packetBytes - 6,
         "Modbus length was %d, but was expected to be %d", DQXE_MODBUS_LENGTH_MISMATCH},
    };
    // Only the first mismatch is logged and thrown, so a packet with a wrong counter never reports
    // its other fields.
    for (const auto& field : fields) {
        if (field.actual == field.expected) continue;
        Logger::GetInstance()->LogFormatted(DQX_ERROR, field.format, field.actual, field.expected);
        throw field.code;
    }
}

StreamDataHeader StreamDataReader::ReadPacketHeader(const uint8_t* packet) {
    const int streamType = packet[8];
    if (streamType != kPacketStreamType) {
        Logger::GetInstance()->LogFormatted(DQX_ERROR, "Unexpected stream type: %d, expected %d",
                                            streamType, kPacketStreamType);
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
    StreamDataHeader header;
    header.backlogBytes = StreamField16(packet + 10);
    header.status = StreamField16(packet + 12);
    header.info = StreamField16(packet + 14);
    // A status that ends the stream is thrown as its own value rather than as a DQXE_ code.
    if (!IsStreamDataStatus(header.status)) throw header.status;
    return header;
}

StreamDataHeader StreamDataReader::ReadFrameHeader(const uint8_t* frame, int slots) {
    StreamDataHeader header;
    header.returned = StreamField16(frame);
    header.backlogBytes = StreamField16(frame + 2);
    header.status = StreamField16(frame + 4);
    header.info = StreamField16(frame + 6);
    if (!IsStreamDataStatus(header.status)) throw header.status;
    // The count comes from the device: more than the frame has slots for is
    // refused before any of it is taken.
    if (header.returned > slots) {
        Logger::GetInstance()->Log(
            DQX_ERROR, "*numSamplesReturned > numSamples: " + std::to_string(header.returned) +
                           " > " + std::to_string(slots));
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
    return header;
}

}  // namespace dqx
