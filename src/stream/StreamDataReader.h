#ifndef DQX_STREAM_STREAMDATAREADER_H
#define DQX_STREAM_STREAMDATAREADER_H

#include <cstdint>

#include "stream/StreamStatus.h"

namespace dqx {

// The fields a device sends ahead of its stream samples.
struct StreamDataHeader {
    int returned = 0;  // samples in a command-response frame; a pushed packet is always full
    int backlogBytes = 0;
    int status = 0;
    int info = 0;
    // Scans the device skipped, reported with the recovered status.
    int Skipped() const { return status == DQX_STREAM_STATUS_RECOVERED ? info : 0; }
};

// Reads the headers of stream data as the device sends them: pushed stream
// packets (a 16-byte header, then the samples) and the frames a
// command-response stream reads (4 registers, then the sample slots). Kept
// apart from the receivers' threads so that every check can be fed any bytes.
// Each check logs what it refused and raises its code.
class StreamDataReader {
public:
    static constexpr int kPacketHeaderBytes = 16;
    static constexpr int kPacketStreamType = 16;
    static constexpr int kPacketFunction = 76;
    static constexpr int kFrameHeaderBytes = 8;

    // The Modbus part of a pushed packet of packetBytes bytes, against the
    // packet counter the stream is at: transaction ID, protocol, function,
    // length, in that order.
    static void CheckPacketHeader(const uint8_t* packet, int packetBytes, uint16_t counter);
    // The stream part of a pushed packet: refuses another stream type
    // (DQXE_UNKNOWN_ERROR) and raises a status that ends the stream.
    static StreamDataHeader ReadPacketHeader(const uint8_t* packet);
    // A command-response frame of `slots` sample slots: raises a status that
    // ends the stream, and refuses more samples than the frame has slots for
    // (DQXE_UNKNOWN_ERROR).
    static StreamDataHeader ReadFrameHeader(const uint8_t* frame, int slots);
};

}  // namespace dqx

#endif
