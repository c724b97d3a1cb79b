/*
 * Reads a USB device's stream endpoint through the shared NixUSBConnection that also carries its
 * commands, keeping only a stream time-out of its own. ReadStream reports failures through
 * RecordError and returns -1. PrepareForStreaming empties the endpoint before a stream starts, and
 * EndStreaming cancels a read waiting on another thread.
 */
#include "transport/NixUSBAutoResponseConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/Logger.h"

namespace dqx {

// The base class is built before connection_ is moved into, so the user handle is read from the
// parameter while it still holds the pointer.
NixUSBAutoResponseConnection::NixUSBAutoResponseConnection(
    std::shared_ptr<NixUSBConnection> connection, int timeoutMs)
    : AutoResponseConnection(connection->GetUserHandle()),
      connection_(std::move(connection)),
      timeoutMs_(timeoutMs) {}

int NixUSBAutoResponseConnection::ReadStream(uint8_t* buffer, int maxBytes, int packetBytes) {
    if (maxBytes < 1 || !connection_->IsOpen()) {
        RecordError(ENXIO, false);
        return -1;
    }
    // errno is cleared so that a failure which sets none is reported as EIO rather than as a value
    // left by an earlier call; only ETIMEDOUT is flagged as a time-out.
    errno = 0;
    const int timeoutMs = timeoutMs_.load();
    const int got = connection_->ReadStream(buffer, maxBytes, timeoutMs);
    if (got <= 0) {
        const int error = errno != 0 ? errno : EIO;
        if (std::getenv("TEVORAK_DQX_NIX_USB_TIMEOUT_TEST") != nullptr) {
            std::printf(
                "NixUSBAutoResponseConnection::ReadStream r == 0.\n  timeout: %d\n"
                "  numBytes: %d\n  bytesPerPacket: %d\n",
                timeoutMs, maxBytes, packetBytes);
            std::fprintf(stderr, "  TVUSB_StreamTO: %s\n", std::strerror(error));
        }
        RecordError(error, error == ETIMEDOUT);
        return -1;
    }
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    if (logger->WouldLog(DQX_STREAM_PACKET)) {
        const int piece = std::max(1, packetBytes);
        for (int at = 0; at < got; at += piece)
            logger->LogStreamPacket(GetUserHandle(), 0, buffer + at, std::min(piece, got - at));
    }
    return got;
}

void NixUSBAutoResponseConnection::PrepareForStreaming(int /*packetBytes*/) {
    uint8_t scratch[64];
    // At most two rounds of 1000 reads of 64 bytes, each with a 1 ms time-out; a round ends at the
    // first read that brings nothing.
    for (int round = 0; round < 2; ++round) {
        // Bounded: a device that keeps sending is not drained forever.
        for (int reads = 0; reads < 1000; ++reads)
            if (connection_->ReadStream(scratch, sizeof(scratch), 1) <= 0) break;
    }
}

void NixUSBAutoResponseConnection::EndStreaming() {
    connection_->CancelStreamRead();
}

void NixUSBAutoResponseConnection::GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) {
    // Null pointers are allowed; the queue of a USB endpoint is not measured, so both outputs are
    // 0.
    if (bufferSize) *bufferSize = 0;
    if (bytesQueued) *bytesQueued = 0;
}

}  // namespace dqx
