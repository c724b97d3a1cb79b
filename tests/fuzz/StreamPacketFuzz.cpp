// Feeds arbitrary bytes to the reading of pushed stream packets, packet by
// packet as the receiver does: the header checks, the stream fields, the
// conversion of the samples and the sample buffer they go to. A packet is
// taken or refused with a code; never a crash, an out-of-bounds access or a
// hang, and what the buffer took reads out in whole scans.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzStream.h"
#include "stream/StreamDataReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int samplesPerPacket = 1 + data[1] % 64;
    dqx::fuzz::FuzzStream stream(data[0], samplesPerPacket);
    const int packetBytes = dqx::StreamDataReader::kPacketHeaderBytes + 2 * samplesPerPacket;
    uint16_t counter = 0;
    try {
        for (size_t at = 2; at + static_cast<size_t>(packetBytes) <= size; at += packetBytes) {
            const uint8_t* packet = data + at;
            dqx::StreamDataReader::CheckPacketHeader(packet, packetBytes, counter++);
            const dqx::StreamDataHeader header = dqx::StreamDataReader::ReadPacketHeader(packet);
            stream.Convert(packet + dqx::StreamDataReader::kPacketHeaderBytes, samplesPerPacket);
            stream.bucket->AddScans(samplesPerPacket, stream.values.data(),
                                    stream.BacklogScans(header.backlogBytes), header.Skipped(),
                                    header.status);
        }
    } catch (int) {
        // A refused packet ends the stream; what came before stays readable.
    }
    if (!stream.DrainsWhole()) std::abort();
    return 0;
}
