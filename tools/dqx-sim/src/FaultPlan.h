// The faults a device is told to commit, set at start (--fault, profile) or
// at run time (control channel). Every operation takes the plan's own lock,
// so transport threads consult it without holding the device.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CalibrationFlash.h"

namespace dqxsim {

// What the transport does with the next request.
struct ReplyAction {
    enum class Tid { Keep, StaleThenRight, StaleWithRight, WrongOnly };
    bool dropConnection = false;  // close without answering (TCP); no answer (UDP)
    bool noReply = false;         // swallow the request, keep the link
    int delayMs = 0;
    Tid tid = Tid::Keep;
    int trimBytes = 0;   // answer that many bytes short
    int extraBytes = 0;  // append that many zero bytes
    int splitAt = 0;     // send the answer as its first splitAt bytes, then the rest
    int splitPauseMs = 0;
};

struct ExceptionFault {
    uint16_t address = 0;
    uint16_t code = 0;
    uint8_t modbus = 2;
};

struct OverflowFault {
    uint32_t skippedScans = 0;
    int64_t atScan = -1;         // scans after the fault is taken up; -1: two packets' worth
    int64_t recoveryScans = -1;  // scans reported with 2940; -1: one packet's worth
};

struct StreamStatusFault {
    uint16_t status = 0;
    int64_t atScan = -1;  // -1: two packets' worth
};

class FaultPlan {
public:
    // A fault is written as its name and its numbers, e.g. "delay 50" or "exception 1000 2999 3".
    bool Apply(const std::string& faultText, std::string& error);
    // Clears one fault by name, or all when name is empty.
    bool Clear(const std::string& name, std::string& error);
    // Active faults as "name=args" words separated by spaces; "none" when empty.
    std::string Describe() const;

    ReplyAction NextReply();
    bool TakeRefusal();
    std::optional<ExceptionFault> ExceptionFor(uint32_t address, uint32_t count) const;
    std::optional<OverflowFault> TakeOverflow();
    std::optional<StreamStatusFault> TakeStreamStatus();
    // Packets to send before the stream socket is closed; -1 when not set.
    int64_t TakeStreamDrop();
    // The samples-returned count the next command-response frame announces
    // instead of the true one, if that fault is active.
    std::optional<uint16_t> TakeFrameCount();
    std::optional<CalibrationMode> CalibrationOverride() const;
    // The rate a written scan rate resolves to instead of the divider's.
    std::optional<float> ResolvedScanRate() const;

    static std::string Help();

private:
    struct Counted {
        bool active = false;
        int64_t remaining = 0;  // 0 with active: until cleared
        int value = 0;
    };
    static bool Consume(Counted& fault);
    bool ApplyScanRate(std::istream& words, std::string& error);

    mutable std::mutex mutex_;
    std::optional<int64_t> dropAfter_;
    Counted noReply_;
    Counted delay_;
    Counted staleTid_;
    Counted staleTidJoined_;
    Counted split_;
    int splitPauseMs_ = 0;
    Counted wrongTid_;
    Counted shortReply_;
    Counted longReply_;
    Counted frameCount_;
    Counted refuse_;
    std::vector<ExceptionFault> exceptions_;
    std::optional<OverflowFault> overflow_;
    std::optional<StreamStatusFault> streamStatus_;
    std::optional<int64_t> streamDrop_;
    std::optional<CalibrationMode> calibration_;
    std::optional<float> scanRate_;
};

}  // namespace dqxsim
