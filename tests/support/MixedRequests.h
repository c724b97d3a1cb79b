// Mixed register requests whose every value can be checked: each caller
// thread works on scratch registers of its own (USER_SCRATCH, UINT16) and
// writes values no other thread writes, so a value read back that is not its
// own shows an answer crossed between requests. Needs the shipped register
// map for the names.
#pragma once

#include <cstdint>
#include <vector>

namespace dqx::test {

constexpr int kScratchRegistersPerThread = 10;

// `requests` mixed requests on the handle from caller number `thread` (0 to
// 15): single writes and reads, several registers in one request, arrays
// over several requests, and names. Returns the values that came back other
// than written, counting a failed call as one.
int MixedRequests(int handle, int thread, int requests);

// The values of `scans` stream scans of the scan list, starting at scan
// `firstScan`, that differ from the simulator's ramp, (1000 a + s) mod 65535
// for address a in scan s (raw readings).
int RampMismatches(const std::vector<int>& scanList, const double* data, int64_t firstScan,
                   int scans);

}  // namespace dqx::test
