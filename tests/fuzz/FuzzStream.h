// What the stream data targets share: a K5 behind a register memory, for its
// calibration (its flash holds nothing, so the nominal constants are used),
// and the scan list and sample buffer of a stream whose shape the first
// input bytes choose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "calibration/K5Calibrator.h"
#include "devices/DQXDev.h"
#include "stream/StreamBucket.h"
#include "stream/StreamChannelList.h"
#include "support/FakeDevice.h"
#include "support/ScriptedConnection.h"

namespace dqx::fuzz {

inline std::shared_ptr<CalibrationStrategy> K5Calibration() {
    static test::FakeDevice memory;
    static std::shared_ptr<CalibrationStrategy> calibration = [] {
        auto link = std::make_shared<test::ScriptedConnection>(DQX_dtK5);
        link->AnswerWith([](const std::vector<uint8_t>& r) { return memory.Respond(r); });
        return std::make_shared<K5Calibrator>(std::make_shared<DQXDev>(link, 1));
    }();
    calibration->ResetStreamState();
    return calibration;
}

// A stream of 1 to 4 channels, each with a range the byte `shape` picks, and
// a sample buffer of one second at 1000 scans a second.
struct FuzzStream {
    explicit FuzzStream(uint8_t shape, int samplesPerPacket) {
        list.numChannels = 1 + (shape & 3);
        for (int c = 0; c < list.numChannels; ++c) {
            list.posChannels.push_back(2 * c);
            list.gainIndices.push_back((shape >> (2 + c)) & 3);
            list.resolutionIndices.push_back(1);
        }
        bucket = std::make_unique<StreamBucket>(1, 1000, samplesPerPacket, list, true);
        values.resize(static_cast<size_t>(samplesPerPacket));
    }
    // count wire samples (at most samplesPerPacket) into values.
    void Convert(const uint8_t* wire, int count) {
        calibration->ConvertWire(wire, count, 2, list, channelIndex, values.data());
    }
    // Backlog bytes as scans, the way the receivers report them.
    int BacklogScans(int backlogBytes) const { return backlogBytes / (2 * list.numChannels); }
    // Everything the buffer holds can be read out, in whole scans.
    bool DrainsWhole() {
        std::vector<double> out(static_cast<size_t>(bucket->UsedValues()) + 1);
        int read = 0, device = 0, status = 0, library = 0;
        bucket->ReadAvailable(static_cast<int>(out.size()), out.data(), &read, &device, &status,
                              &library);
        return read % list.numChannels == 0 && bucket->UsedValues() < list.numChannels;
    }

    StreamChannelList list;
    std::unique_ptr<StreamBucket> bucket;
    std::shared_ptr<CalibrationStrategy> calibration = K5Calibration();
    std::vector<double> values;
    int channelIndex = 0;
};

}  // namespace dqx::fuzz
