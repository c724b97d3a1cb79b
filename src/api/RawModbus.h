#ifndef DQX_API_RAWMODBUS_H
#define DQX_API_RAWMODBUS_H

#include <cstdint>

namespace dqx::raw {

// Packet-level work for applications that keep the request bytes themselves.
// Each of these raises its error code.

// Builds a feedback request (transaction identifier 0, unit identifier 1,
// frames exactly as given) into command. Returns DQXE_SUCCESS, or
// DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE with *numFrames set to the frames
// packed.
int BuildPacket(int maxBytes, const int* addresses, const int* types, const int* directions,
                const int* numValues, const double* values, int* numFrames, uint8_t* command);
// Read frames by address and register count, no values involved.
int BuildFeedbackRequest(int count, const int* addresses, const int* directions,
                         const int* registerCounts, int maxBytes, uint8_t* destination);
// Sends a caller-built feedback request and stores the response packet over it.
void Exchange(int handle, int unitId, uint8_t* packet, int* errorAddress);
// Decodes the read frames of a feedback response into values.
void UpdateValues(const uint8_t* response, const int* types, const int* directions,
                  const int* numValues, int numFrames, double* values);
// Unframed bytes straight to and from the device's connection.
void WriteRaw(int handle, const uint8_t* data, int numBytes);
void ReadRaw(int handle, uint8_t* buffer, int numBytes);

}  // namespace dqx::raw

#endif
