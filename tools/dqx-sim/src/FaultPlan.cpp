/*
 * Holds the faults injected into one simulated device and hands them out as requests, connections
 * and stream scans happen. Apply parses a fault line into state, and Clear and Describe undo and
 * report it. The Take and Next methods consume that state from the serving paths: counted faults
 * run down their remaining count, one-shot faults are taken and reset, and exceptions, calibration
 * and scan rate stay until cleared. Each method that reads or changes this state takes mutex_, and
 * Consume runs only under a caller's lock, so faults can be changed from the control channel while
 * devices serve.
 */
#include "FaultPlan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>

namespace dqxsim {

namespace {
// Like the control parser but signed: base 0, the whole string, and a value within [minimum,
// maximum]. Apply lets -1 through here, but every fault branch then calls needArgs, which rejects
// negatives, so -1 only arrives as a fallback default.
bool ParseNumber(const std::string& text, int64_t minimum, int64_t maximum, int64_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long number = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    if (number < minimum || number > maximum) return false;
    value = number;
    return true;
}

// For example, ("delay", 3, 100, true) gives "delay=100,x3" and ("delay", 0, 100, true) gives
// "delay=100". ("no_reply", 2, 0, false) gives "no_reply=x2", and ("no_reply", 0, 0, false) gives
// "no_reply=on".
std::string CountedText(const char* name, int64_t remaining, int value, bool withValue) {
    std::string text = name;
    text += '=';
    if (withValue) text += std::to_string(value) + (remaining > 0 ? "," : "");
    if (remaining > 0) text += "x" + std::to_string(remaining);
    if (!withValue && remaining == 0) text += "on";
    return text;
}
}  // namespace

// Reports whether a counted fault fires now and uses up one turn. A remaining count of 0 means
// unlimited, so the fault fires every time and stays active. A count of 2 fires twice, dropping to
// 1 and then 0, and the second turn deactivates it.
bool FaultPlan::Consume(Counted& fault) {
    if (!fault.active) return false;
    if (fault.remaining > 0 && --fault.remaining == 0) fault.active = false;
    return true;
}

bool FaultPlan::Apply(const std::string& faultText, std::string& error) {
    std::istringstream words(faultText);
    std::string name;
    words >> name;
    // scan_rate branches off before number parsing because its argument is a float such as "nan"
    // or "inf", which ParseNumber would reject.
    if (name == "scan_rate") return ApplyScanRate(words, error);
    std::vector<int64_t> args;
    std::string word;
    while (words >> word) {
        int64_t value = 0;
        if (!ParseNumber(word, -1, 0xFFFFFFFFll, value)) {
            error = "fault '" + name + "': '" + word + "' is not a number";
            return false;
        }
        args.push_back(value);
    }
    // Returns an optional argument or its default. For "delay 100", arg(1, 0) is 0, so the delay
    // applies to every answer.
    auto arg = [&](size_t index, int64_t fallback) {
        return index < args.size() ? args[index] : fallback;
    };
    // Checks the argument count first and then rejects any negative number. On failure it leaves a
    // message in error, and the caller returns false before any state changes.
    auto needArgs = [&](size_t minimum, size_t maximum) {
        if (args.size() < minimum || args.size() > maximum) {
            error = "fault '" + name + "' takes " + std::to_string(minimum) + " to " +
                    std::to_string(maximum) + " numbers";
            return false;
        }
        for (int64_t value : args) {
            if (value < 0) {
                error = "fault '" + name + "': numbers must not be negative";
                return false;
            }
        }
        return true;
    };
    // Replaces any earlier setting of the same fault, which restarts its count.
    auto setCounted = [&](Counted& fault, int value, int64_t count) {
        fault.active = true;
        fault.value = value;
        fault.remaining = count;
    };

    // Parsing above runs without the lock. Each branch below validates before it stores anything,
    // so an error return leaves the plan as it was.
    std::lock_guard<std::mutex> lock(mutex_);
    if (name == "drop_after") {
        if (!needArgs(1, 1)) return false;
        dropAfter_ = args[0];
    } else if (name == "no_reply") {
        if (!needArgs(0, 1)) return false;
        // Counted faults use the first number as COUNT and default it to 1 here; delay, split and
        // refuse default their count to 0, meaning unlimited.
        setCounted(noReply_, 0, arg(0, 1));
    } else if (name == "frame_count") {
        if (!needArgs(1, 2)) return false;
        if (args[0] > 0xFFFF) {
            error = "fault 'frame_count': at most 65535";
            return false;
        }
        setCounted(frameCount_, static_cast<int>(args[0]), arg(1, 1));
    } else if (name == "delay") {
        if (!needArgs(1, 2)) return false;
        if (args[0] > 60000) {
            error = "fault 'delay': at most 60000 ms";
            return false;
        }
        setCounted(delay_, static_cast<int>(args[0]), arg(1, 0));
    } else if (name == "stale_tid") {
        if (!needArgs(0, 1)) return false;
        setCounted(staleTid_, 0, arg(0, 1));
    } else if (name == "stale_tid_joined") {
        if (!needArgs(0, 1)) return false;
        setCounted(staleTidJoined_, 0, arg(0, 1));
    } else if (name == "split") {
        if (!needArgs(1, 3)) return false;
        if (args[0] < 1 || args[0] > 4096 || arg(1, 5) > 60000) {
            error = "fault 'split': AT 1-4096 [PAUSE_MS 0-60000 [COUNT]]";
            return false;
        }
        setCounted(split_, static_cast<int>(args[0]), arg(2, 0));
        splitPauseMs_ = static_cast<int>(arg(1, 5));
    } else if (name == "wrong_tid") {
        if (!needArgs(0, 1)) return false;
        setCounted(wrongTid_, 0, arg(0, 1));
    } else if (name == "short") {
        if (!needArgs(0, 2)) return false;
        // The order is COUNT then BYTES, the reverse of the value-first faults: "short 3 2" trims
        // 2 bytes from each of the next 3 answers.
        setCounted(shortReply_, static_cast<int>(arg(1, 1)), arg(0, 1));
    } else if (name == "long") {
        if (!needArgs(0, 2)) return false;
        if (arg(1, 2) > 4096) {
            error = "fault 'long': at most 4096 extra bytes";
            return false;
        }
        // Bytes default to 2 and are capped at 4096; the count comes first as with short.
        setCounted(longReply_, static_cast<int>(arg(1, 2)), arg(0, 1));
    } else if (name == "refuse") {
        if (!needArgs(0, 1)) return false;
        setCounted(refuse_, 0, arg(0, 0));
    } else if (name == "exception") {
        if (!needArgs(1, 3)) return false;
        if (args[0] > 0xFFFF || arg(1, 0) > 0xFFFF || arg(2, 2) > 15 || arg(2, 2) < 1) {
            error = "fault 'exception': ADDRESS [CODE [MODBUS 1-15]]";
            return false;
        }
        // Exceptions are keyed by address. A second one on the same address replaces the first in
        // place and keeps its position in the list. The code defaults to 2999, the value of
        // deviceerror::kInjectedFault, and the Modbus exception defaults to 2. For example,
        // "exception 100 2305 4" makes any access covering register 100 report exception 4 with
        // code 2305.
        ExceptionFault fault;
        fault.address = static_cast<uint16_t>(args[0]);
        fault.code = static_cast<uint16_t>(arg(1, 2999));
        fault.modbus = static_cast<uint8_t>(arg(2, 2));
        for (ExceptionFault& existing : exceptions_) {
            if (existing.address == fault.address) {
                existing = fault;
                return true;
            }
        }
        exceptions_.push_back(fault);
    } else if (name == "overflow") {
        if (!needArgs(1, 3)) return false;
        if (args[0] > 0xFFFF) {
            error = "fault 'overflow': at most 65535 skipped scans";
            return false;
        }
        // Only one overflow is held, and a new one replaces it. atScan and recoveryScans default
        // to -1 when not given.
        OverflowFault fault;
        fault.skippedScans = static_cast<uint32_t>(args[0]);
        fault.atScan = arg(1, -1);
        fault.recoveryScans = arg(2, -1);
        overflow_ = fault;
    } else if (name == "stream_status") {
        if (!needArgs(1, 2)) return false;
        if (args[0] > 0xFFFF) {
            error = "fault 'stream_status': status must fit 16 bits";
            return false;
        }
        // As with overflow, a new status replaces the held one, and atScan defaults to -1.
        StreamStatusFault fault;
        fault.status = static_cast<uint16_t>(args[0]);
        fault.atScan = arg(1, -1);
        streamStatus_ = fault;
    } else if (name == "drop_stream_after") {
        if (!needArgs(1, 1)) return false;
        streamDrop_ = args[0];
    } else if (name == "cal_invalid") {
        if (!needArgs(0, 0)) return false;
        // cal_invalid and cal_unreadable share calibration_, so the later one wins, and clearing
        // either name removes both.
        calibration_ = CalibrationMode::Invalid;
    } else if (name == "cal_unreadable") {
        if (!needArgs(0, 0)) return false;
        calibration_ = CalibrationMode::Unreadable;
    } else {
        error = "unknown fault '" + name + "'";
        return false;
    }
    return true;
}

bool FaultPlan::ApplyScanRate(std::istream& words, std::string& error) {
    std::string word, extra;
    // Exactly one word is required; an empty word or a second word fails.
    if (!(words >> word) || (words >> extra)) {
        error = "fault 'scan_rate' takes one number";
        return false;
    }
    // Any float the register can hold, NaN and infinities included: the point
    // is to hand the library rates no real device resolves to.
    char* end = nullptr;
    float rate = std::strtof(word.c_str(), &end);
    // Fails when strtof consumed nothing or left trailing text: "1.5hz" fails, while "inf", "nan"
    // and "-1" pass.
    if (end == word.c_str() || *end != '\0') {
        error = "fault 'scan_rate': '" + word + "' is not a number";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    scanRate_ = rate;
    return true;
}

// Not consumed: the override stays in effect until cleared.
std::optional<float> FaultPlan::ResolvedScanRate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scanRate_;
}

bool FaultPlan::Clear(const std::string& name, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty name or "all" resets everything. Otherwise each clearIf compares the name, and a
    // name that matches none leaves known false and sets error.
    bool all = name.empty() || name == "all";
    bool known = all;
    auto clearIf = [&](const char* faultName, auto&& reset) {
        if (all || name == faultName) {
            reset();
            known = true;
        }
    };
    clearIf("drop_after", [&] { dropAfter_.reset(); });
    clearIf("no_reply", [&] { noReply_ = Counted(); });
    clearIf("frame_count", [&] { frameCount_ = Counted(); });
    clearIf("delay", [&] { delay_ = Counted(); });
    clearIf("stale_tid", [&] { staleTid_ = Counted(); });
    clearIf("stale_tid_joined", [&] { staleTidJoined_ = Counted(); });
    clearIf("split", [&] { split_ = Counted(); });
    clearIf("wrong_tid", [&] { wrongTid_ = Counted(); });
    clearIf("short", [&] { shortReply_ = Counted(); });
    clearIf("long", [&] { longReply_ = Counted(); });
    clearIf("refuse", [&] { refuse_ = Counted(); });
    clearIf("exception", [&] { exceptions_.clear(); });
    clearIf("overflow", [&] { overflow_.reset(); });
    clearIf("stream_status", [&] { streamStatus_.reset(); });
    clearIf("drop_stream_after", [&] { streamDrop_.reset(); });
    clearIf("cal_invalid", [&] { calibration_.reset(); });
    clearIf("cal_unreadable", [&] { calibration_.reset(); });
    clearIf("scan_rate", [&] { scanRate_.reset(); });
    if (!known) error = "unknown fault '" + name + "'";
    return known;
}

// Lists active faults in a fixed order as space-separated name=value words, or returns "none".
// After "no_reply" and "delay 100 3", it gives "no_reply=x1 delay=100,x3", because no_reply is
// listed first whatever order the faults were applied in.
std::string FaultPlan::Describe() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> words;
    if (dropAfter_) words.push_back("drop_after=" + std::to_string(*dropAfter_));
    if (noReply_.active) words.push_back(CountedText("no_reply", noReply_.remaining, 0, false));
    if (frameCount_.active)
        words.push_back(CountedText("frame_count", frameCount_.remaining, frameCount_.value, true));
    if (delay_.active) words.push_back(CountedText("delay", delay_.remaining, delay_.value, true));
    if (staleTid_.active) words.push_back(CountedText("stale_tid", staleTid_.remaining, 0, false));
    if (staleTidJoined_.active) {
        words.push_back(CountedText("stale_tid_joined", staleTidJoined_.remaining, 0, false));
    }
    if (split_.active) {
        // The pause follows the CountedText part: "split=10,x2,pause5", or "split=10,pause5" when
        // the count is unlimited.
        words.push_back(CountedText("split", split_.remaining, split_.value, true) + ",pause" +
                        std::to_string(splitPauseMs_));
    }
    if (wrongTid_.active) words.push_back(CountedText("wrong_tid", wrongTid_.remaining, 0, false));
    if (shortReply_.active) {
        words.push_back(CountedText("short", shortReply_.remaining, shortReply_.value, true));
    }
    if (longReply_.active) {
        words.push_back(CountedText("long", longReply_.remaining, longReply_.value, true));
    }
    if (refuse_.active) words.push_back(CountedText("refuse", refuse_.remaining, 0, false));
    for (const ExceptionFault& fault : exceptions_) {
        words.push_back("exception=" + std::to_string(fault.address) + "," +
                        std::to_string(fault.code) + "," + std::to_string(fault.modbus));
    }
    if (overflow_) {
        words.push_back("overflow=" + std::to_string(overflow_->skippedScans) + "," +
                        std::to_string(overflow_->atScan) + "," +
                        std::to_string(overflow_->recoveryScans));
    }
    if (streamStatus_) {
        words.push_back("stream_status=" + std::to_string(streamStatus_->status) + "," +
                        std::to_string(streamStatus_->atScan));
    }
    if (streamDrop_) words.push_back("drop_stream_after=" + std::to_string(*streamDrop_));
    if (calibration_) {
        words.push_back(*calibration_ == CalibrationMode::Invalid ? "cal_invalid=on"
                                                                  : "cal_unreadable=on");
    }
    if (scanRate_) {
        char rate[32];
        // %g prints NaN and infinities as text too, so any stored rate can be shown.
        std::snprintf(rate, sizeof rate, "%g", static_cast<double>(*scanRate_));
        words.push_back(std::string("scan_rate=") + rate);
    }
    if (words.empty()) return "none";
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// Called once per request to decide how that reply is sent. drop_after counts down: with
// "drop_after 2" two requests pass, and on the third request the fault resets itself and asks for
// the connection to close. The countdown moves even for requests that no_reply then swallows.
// no_reply returns before any other fault is consumed, so those keep their turns.
ReplyAction FaultPlan::NextReply() {
    std::lock_guard<std::mutex> lock(mutex_);
    ReplyAction action;
    if (dropAfter_) {
        if (*dropAfter_ == 0) {
            dropAfter_.reset();
            action.dropConnection = true;
            return action;
        }
        --*dropAfter_;
    }
    if (Consume(noReply_)) {
        action.noReply = true;
        return action;
    }
    int delay = delay_.value;
    if (Consume(delay_)) action.delayMs = delay;
    // At most one transaction-ID fault is consumed per reply, in the order wrong_tid, stale_tid,
    // stale_tid_joined; the others wait for later replies.
    if (Consume(wrongTid_)) {
        action.tid = ReplyAction::Tid::WrongOnly;
    } else if (Consume(staleTid_)) {
        action.tid = ReplyAction::Tid::StaleThenRight;
    } else if (Consume(staleTidJoined_)) {
        action.tid = ReplyAction::Tid::StaleWithRight;
    }
    int splitAt = split_.value;
    if (Consume(split_)) {
        action.splitAt = splitAt;
        action.splitPauseMs = splitPauseMs_;
    }
    int trim = shortReply_.value;
    if (Consume(shortReply_)) action.trimBytes = trim;
    int extra = longReply_.value;
    if (Consume(longReply_)) action.extraBytes = extra;
    return action;
}

// One turn per new connection. refuse's default count is 0, so every connection is refused until
// the fault is cleared.
bool FaultPlan::TakeRefusal() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Consume(refuse_);
}

// The first listed fault whose address lies in [address, address + count) wins, so count 0 matches
// nothing. For example, address 98 with count 5 covers 98 to 102 and matches a fault at 100.
std::optional<ExceptionFault> FaultPlan::ExceptionFor(uint32_t address, uint32_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ExceptionFault& fault : exceptions_) {
        if (fault.address >= address && fault.address < address + count) return fault;
    }
    return std::nullopt;
}

// One-shot: the overflow is returned once and then removed, so later calls get nullopt until it is
// applied again.
std::optional<OverflowFault> FaultPlan::TakeOverflow() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<OverflowFault> fault = overflow_;
    overflow_.reset();
    return fault;
}

std::optional<StreamStatusFault> FaultPlan::TakeStreamStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<StreamStatusFault> fault = streamStatus_;
    streamStatus_.reset();
    return fault;
}

// A counted fault: the value is read first and returned only if Consume says the fault fires this
// turn.
std::optional<uint16_t> FaultPlan::TakeFrameCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int value = frameCount_.value;
    if (!Consume(frameCount_)) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Returns -1 when no stream drop is set; otherwise it returns the packet count once and clears it.
int64_t FaultPlan::TakeStreamDrop() {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t packets = streamDrop_ ? *streamDrop_ : -1;
    streamDrop_.reset();
    return packets;
}

// Not consumed: the override stays until cleared.
std::optional<CalibrationMode> FaultPlan::CalibrationOverride() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibration_;
}

// The syntax and defaults listed here match those in Apply, so a change to an argument order or
// default in Apply needs the same change here.
std::string FaultPlan::Help() {
    return "  drop_after N            answer N more requests, then close the connection on the\n"
           "                          next one without answering it (once)\n"
           "  no_reply [COUNT]        swallow COUNT requests (default 1), link stays open\n"
           "  frame_count R [COUNT]   the next COUNT command-response frames (default 1)\n"
           "                          announce R samples returned, whatever they hold\n"
           "  delay MS [COUNT]        delay answers by MS ms (COUNT answers, default: all)\n"
           "  stale_tid [COUNT]       first send a stale answer (transaction ID - 1), then\n"
           "                          the right one\n"
           "  stale_tid_joined [COUNT] the stale answer and the right one in one send\n"
           "  split AT [PAUSE [COUNT]] send each answer as its first AT bytes, then after\n"
           "                          PAUSE ms (default 5) the rest (COUNT answers,\n"
           "                          default: all)\n"
           "  wrong_tid [COUNT]       answer with transaction ID - 1 only\n"
           "  short [COUNT [BYTES]]   answer BYTES (default 1) short\n"
           "  long [COUNT [BYTES]]    append BYTES (default 2) zero bytes to the answer\n"
           "  refuse [COUNT]          reset new Modbus TCP connections (COUNT, default: all)\n"
           "  exception ADDR [CODE [MODBUS]]\n"
           "                          any access touching ADDR fails: exception MODBUS\n"
           "                          (default 2), error record CODE (default 2999)\n"
           "  overflow SKIP [AT [RECOVERY]]\n"
           "                          stream overflow: RECOVERY scans with status 2940 from\n"
           "                          scan AT on, then a dummy scan with status 2941 and SKIP\n"
           "  stream_status CODE [AT] the packet holding scan AT carries status CODE; the\n"
           "                          stream then stops\n"
           "  drop_stream_after N     close the stream socket after N more stream packets\n"
           "  cal_invalid             calibration table fails validation\n"
           "  cal_unreadable          calibration flash reads fail (device error 2360)\n"
           "  scan_rate R             a written scan rate resolves to R (any float: nan, inf, "
           "-1)\n";
}

}  // namespace dqxsim
