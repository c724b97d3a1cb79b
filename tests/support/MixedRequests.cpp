/*
 * Cycles through four kinds of register request, each writing values and reading them back on the
 * calling thread's own block of kScratchRegistersPerThread registers, and counts what does not
 * match. RampMismatches checks stream data, laid out scan by scan, against the simulator's ramp.
 */
#include "support/MixedRequests.h"

#include <string>
#include <vector>

#include "api/TevorakM.h"

namespace dqx::test {

namespace {
constexpr int kScratch = 10000;  // USER_SCRATCH0
}  // namespace

int MixedRequests(int handle, int thread, int requests) {
    // Thread 2 works on 10020 to 10029, and its name requests use USER_SCRATCH20, the same
    // register as first.
    const int first = kScratch + thread * kScratchRegistersPerThread;
    const std::string firstName =
        "USER_SCRATCH" + std::to_string(thread * kScratchRegistersPerThread);
    int wrong = 0;
    for (int i = 0; i < requests; ++i) {
        // Values no other thread ever writes: thread number in the high bits.
        const double mark = static_cast<double>((thread << 12) | (i & 0xFFF));
        // Marks stay within UINT16 for threads 0 to 15: thread 15 with i & 0xFFF at 4095 gives
        // 61440 + 4095 = 65535; -1 matches no mark.
        double value = -1;
        int errorAddress = 0;
        // i % 4 picks the kind: one register, three in one request, the whole block as an array,
        // or the name.
        switch (i % 4) {
            case 0:
                // The read is skipped when the write fails; either failure counts one.
                if (DQX_eWriteAddress(handle, first, DQX_UINT16, mark) != 0 ||
                    DQX_eReadAddress(handle, first, DQX_UINT16, &value) != 0 || value != mark)
                    ++wrong;
                break;
            case 1: {
                int addresses[3] = {first + 1, first + 2, first + 3};
                int types[3] = {DQX_UINT16, DQX_UINT16, DQX_UINT16};
                double values[3] = {mark, mark, mark}, back[3] = {-1, -1, -1};
                if (DQX_eWriteAddresses(handle, 3, addresses, types, values, &errorAddress) != 0 ||
                    DQX_eReadAddresses(handle, 3, addresses, types, back, &errorAddress) != 0)
                    ++wrong;
                // back starts at -1, so after a failed read each entry also counts as wrong,
                // besides the failed call.
                for (double b : back)
                    if (b != mark) ++wrong;
                break;
            }
            case 2: {
                std::vector<double> values(kScratchRegistersPerThread, mark),
                    back(kScratchRegistersPerThread, -1);
                if (DQX_eWriteAddressArray(handle, first, DQX_UINT16, kScratchRegistersPerThread,
                                           values.data(), &errorAddress) != 0 ||
                    DQX_eReadAddressArray(handle, first, DQX_UINT16, kScratchRegistersPerThread,
                                          back.data(), &errorAddress) != 0)
                    ++wrong;
                for (double b : back)
                    if (b != mark) ++wrong;
                break;
            }
            default:
                if (DQX_eWriteName(handle, firstName.c_str(), mark) != 0 ||
                    DQX_eReadName(handle, firstName.c_str(), &value) != 0 || value != mark)
                    ++wrong;
                break;
        }
    }
    return wrong;
}

int RampMismatches(const std::vector<int>& scanList, const double* data, int64_t firstScan,
                   int scans) {
    int wrong = 0;
    const size_t channels = scanList.size();
    // data holds scans rows of scanList.size() values; with scanList {0, 2} and firstScan 10, row
    // 1 must hold 11 and 2011.
    for (int k = 0; k < scans; ++k)
        for (size_t c = 0; c < channels; ++c)
            if (data[static_cast<size_t>(k) * channels + c] !=
                static_cast<double>((1000 * scanList[c] + firstScan + k) % 65535))
                ++wrong;
    return wrong;
}

}  // namespace dqx::test
