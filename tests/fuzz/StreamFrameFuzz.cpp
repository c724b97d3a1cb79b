// Feeds arbitrary bytes to the reading of command-response stream frames, as
// the receiver reads one request's frames: the frame header, the count of
// samples the device says it returned, their conversion and the sample
// buffer. A frame is taken or refused with a code; never a crash, an
// out-of-bounds access or a hang, never more samples taken than the frame
// has slots for, and what the buffer took reads out in whole scans.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzStream.h"
#include "stream/StreamDataReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int slots = 1 + data[1] % 125;
    dqx::fuzz::FuzzStream stream(data[0], slots);
    const int frameBytes = dqx::StreamDataReader::kFrameHeaderBytes + 2 * slots;
    const int channels = stream.list.numChannels;
    std::vector<double> pending;  // samples of scans not yet whole
    try {
        for (size_t at = 2; at + static_cast<size_t>(frameBytes) <= size; at += frameBytes) {
            const uint8_t* frame = data + at;
            const dqx::StreamDataHeader header =
                dqx::StreamDataReader::ReadFrameHeader(frame, slots);
            if (header.returned < 0 || header.returned > slots) std::abort();
            stream.Convert(frame + dqx::StreamDataReader::kFrameHeaderBytes, header.returned);
            // The receiver hands over whole scans only.
            pending.insert(pending.end(), stream.values.begin(),
                           stream.values.begin() + header.returned);
            const int whole = static_cast<int>(pending.size()) / channels * channels;
            stream.bucket->AddScans(whole, pending.data(), stream.BacklogScans(header.backlogBytes),
                                    header.Skipped(), header.status);
            pending.erase(pending.begin(), pending.begin() + whole);
        }
    } catch (int) {
        // A refused frame ends the stream; what came before stays readable.
    }
    if (!stream.DrainsWhole()) std::abort();
    return 0;
}
