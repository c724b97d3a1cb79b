/*
 * Feeds a device's stream-out buffer from values the caller queues. Prepare checks the scan rate,
 * index and settings, looks up the channel's registers by name, and sizes the packets and the
 * queue. Start writes the setup registers, builds a single-producer single-consumer lock-free
 * queue and starts the writer thread. WriteBuffer scales and checks values and pushes them into
 * the queue, and each writer pass drains what is queued with buffer, set-loop and status register
 * accesses. Stop, a writer error and the destructor all set stopped_, which every step checks and
 * which makes later writes fail with DQXE_STREAM_NOT_RUNNING.
 */
#include "stream/StreamOut.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "api/DecoratedAPI.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "constants/ModbusInterpreter.h"
#include "devices/DQXDev.h"
#include "log/Logger.h"
#include "platform/Platform.h"
#include "stream/GuardedCleanup.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
constexpr int kSetLoopOverhead = 4;        // the set-loop register and the status read
constexpr int kStatusOverhead = 2;         // the status read
constexpr int kLargestPacketValues = 255;  // registers of one frame
constexpr int kPollForValuesMs = 5;
// The library queue holds doubles; more than this many is a setting mistake.
constexpr double kMaxQueueValues = 1 << 28;

// Entry i names the register whose address and type LookUpRegisters stores at index i of
// addresses_ and types_, so this order must match the Register values used to index them.
const char* const kSuffixes[] = {"_TARGET",          "_BUFFER_ALLOCATE_NUM_BYTES",
                                 "_LOOP_NUM_VALUES", "_BUFFER_STATUS",
                                 "_ENABLE",          "_BUFFER_U16",
                                 "_SET_LOOP"};

[[noreturn]] void Raise(int code) {
    throw code;
}

// What the register engine can encode into a 16-bit buffer value.
bool Encodable(double value) {
    // A value passes when it is finite and its truncation fits a signed 32-bit integer:
    // 2147483647.9 passes, while 2147483648.0 and NaN do not.
    if (!std::isfinite(value)) return false;
    const double t = std::trunc(value);
    return t >= -2147483648.0 && t < 2147483648.0;
}
}  // namespace

// Up to 499 usable bytes, a packet holds (a - 12) / kBytesPerValue values less one. From 500 to
// 522 bytes the one is not taken off, and above 522 the count stays at 510 / kBytesPerValue.
int StreamOut::ValuesPerPacket(int usableMaxPacketBytes) {
    const int a = usableMaxPacketBytes;
    if (a <= 499) return (a - 12) / kBytesPerValue - 1;
    if (a <= 522) return (a - 12) / kBytesPerValue;
    return 510 / kBytesPerValue;
}

int StreamOut::SetLoopRoom(int valuesPerPacket) {
    // The values a set-loop packet can carry once the set-loop write and the status read take
    // their share; a packet with none left throws DQXE_PACKET_SIZE_TOO_LARGE.
    const int room = valuesPerPacket - kSetLoopOverhead;
    if (room < 1) Raise(DQXE_PACKET_SIZE_TOO_LARGE);
    return room;
}

int StreamOut::StatusPacketRoom(int valuesPerPacket) {
    const int room = valuesPerPacket - kStatusOverhead;
    if (room < 1) Raise(DQXE_PACKET_SIZE_TOO_LARGE);
    return room;
}

// With 100 values per packet, the set-loop room is 96. Pending 250 gives 2 full packets and a
// set-loop write of 50. Pending 298 leaves 98 after the full packets, more than 96, so 2 values go
// in a leading set-loop write and 96 in the final one.
StreamOut::PacketPlan StreamOut::PlanPeriodic(int valuesPerPacket, int pending) {
    const int room = SetLoopRoom(valuesPerPacket);
    PacketPlan plan;
    plan.fullPackets = pending / valuesPerPacket;
    const int rest = pending - plan.fullPackets * valuesPerPacket;
    if (rest > room) {
        plan.hasLeadingSetLoop = true;
        plan.leadingSetLoopValues = rest - room;
        plan.setLoopValues = room;
    } else {
        plan.setLoopValues = rest;
    }
    return plan;
}

namespace {
// Splits values into full packets, packets with status and the final
// set-loop write, with the given number of full packets first.
StreamOut::PacketPlan Split(int values, int fullPackets, int valuesPerPacket, int perStatus) {
    StreamOut::PacketPlan plan;
    plan.fullPackets = fullPackets;
    // The values after the full packets fill as many status packets as they can, and the remainder
    // goes to the set-loop write. 250 values, no full packets, 100 per packet and 98 per status
    // packet give 2 status packets and 54 set-loop values.
    const int rest = values - fullPackets * valuesPerPacket;
    plan.statusPackets = rest / perStatus;
    plan.setLoopValues = rest - plan.statusPackets * perStatus;
    return plan;
}

// Full packets first make what is left end in a set-loop write that fits its
// packet; without them when they would not (more than the values, or a
// remainder that still does not fit, as with very small packets).
StreamOut::PacketPlan SplitEndingInSetLoop(int values, int fullPackets, int valuesPerPacket,
                                           int perStatus, int room) {
    // The full packets must fit within the values and leave a remainder that fits the set-loop
    // room; otherwise the plan starts straight with status packets.
    if (fullPackets > 0 && fullPackets * valuesPerPacket <= values) {
        StreamOut::PacketPlan plan = Split(values, fullPackets, valuesPerPacket, perStatus);
        if (plan.setLoopValues <= room) return plan;
    }
    return Split(values, 0, valuesPerPacket, perStatus);
}
}  // namespace

// With 100 per packet (room 96, 98 per status packet), 195 values leave 97 for the last chunk,
// which is over 96, so one full packet goes first and the remaining 95 end in a set-loop write.
// For 196 values, last becomes 98, but 2 full packets are 200 values, more than 196, so the plan
// falls back to 2 status packets and an empty set-loop write.
StreamOut::PacketPlan StreamOut::PlanHalfBuffer(int valuesPerPacket, int halfBuffer) {
    const int room = SetLoopRoom(valuesPerPacket);
    const int perStatus = StatusPacketRoom(valuesPerPacket);
    // A device buffer too small to hold one value in each half is refused.
    if (halfBuffer < 1) Raise(DQXE_PACKET_SIZE_TOO_LARGE);
    int last = halfBuffer % perStatus;
    // A half that divides evenly ends in a whole status packet's worth.
    if (last == 0) last = perStatus;
    const int fullPackets = last > room && last != halfBuffer ? last - room : 0;
    return SplitEndingInSetLoop(halfBuffer, fullPackets, valuesPerPacket, perStatus, room);
}

StreamOut::PacketPlan StreamOut::PlanRemainder(int valuesPerPacket, int remaining) {
    const int room = SetLoopRoom(valuesPerPacket);
    const int perStatus = StatusPacketRoom(valuesPerPacket);
    // Nothing left means an empty plan: no packets and no set-loop values.
    if (remaining < 1) return PacketPlan();
    const int last = remaining % perStatus;
    // Unlike PlanHalfBuffer, an even division leaves last at 0, so no full packets are put first.
    const int fullPackets = last > room && last != remaining ? last - room : 0;
    return SplitEndingInSetLoop(remaining, fullPackets, valuesPerPacket, perStatus, room);
}

// Adds up the values a plan writes; for the 298 example of PlanPeriodic, 2 * 100 + 96 + 2 = 298.
int StreamOut::PlannedValues(int valuesPerPacket, const PacketPlan& plan) {
    int values = plan.fullPackets * valuesPerPacket + plan.setLoopValues;
    if (plan.statusPackets > 0) values += plan.statusPackets * StatusPacketRoom(valuesPerPacket);
    if (plan.hasLeadingSetLoop) values += plan.leadingSetLoopValues;
    return values;
}

StreamOut::StreamOut() = default;

// Stop ends the writer thread before the queue it reads is drained and freed.
StreamOut::~StreamOut() {
    GuardedCleanup([this] {
        Stop();
        if (queue_) {
            double value;
            while (queue_->pop(value)) {
            }
            queue_.reset();
        }
        if (index_ >= 0)
            Logger::GetInstance()->LogFormatted(DQX_TRACE, "stream-out %d destroyed", index_);
    });
}

// Prepare and Start each take controlMutex_ themselves, so another control call may run between
// them.
void StreamOut::Initialize(const std::shared_ptr<DQXDev>& device, int index, int target,
                           double scanRate) {
    Prepare(device, index, target, scanRate);
    Start();
}

void StreamOut::Prepare(const std::shared_ptr<DQXDev>& device, int index, int target,
                        double scanRate) {
    std::lock_guard<std::timed_mutex> control(controlMutex_);
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    const int handle = device->GetUserHandle();
    // NaN, zero and negative rates would size the queue from nonsense.
    if (!(scanRate > 0) || scanRate > kMaxScanRate) {
        logger->LogForDevice(DQX_ERROR, "Error during InitializeStreamOut Bad ScanRate", handle);
        Raise(DQXE_INVALID_VALUE);
    }
    if (index < 0 || index >= kNumChannels) {
        logger->Log(DQX_ERROR, "Error during InitializeStreamOut Bad StreamOutIndex");
        Raise(DQXE_INVALID_STREAM_OUT_INDEX);
    }
    scanRate_ = scanRate;
    device_ = device;
    handle_ = handle;
    target_ = target;
    index_ = index;
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    deviceBufferBytes_ = settings->GetInt("DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES");
    // Half a buffer must hold at least one value: the writer works in halves.
    if (deviceBufferBytes_ < 2 * kBytesPerValue) {
        logger->LogFormattedForDevice(
            DQX_ERROR, handle,
            "Error during InitializeStreamOut Bad DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES "
            "%d: must be at least %d",
            deviceBufferBytes_, 2 * kBytesPerValue);
        Raise(DQXE_INVALID_VALUE);
    }

    try {
        // Float targets get their values scaled in WriteBuffer; a failed type lookup is logged and
        // rethrown.
        targetIsFloat_ = ModbusInterpreter::GetInstance()->GetTypeByAddress(target) == DQX_FLOAT32;
    } catch (int code) {
        logger->LogFormatted(
            DQX_ERROR,
            "Error during SetupOutBufferType code=%d. Problem setting up stream-out buffer.", code);
        throw;
    }
    LookUpRegisters();

    // The same limit SetLoopRoom enforces, checked here so that a bad packet size is logged before
    // Start writes any register.
    const int usable = device->GetConnection()->GetAttributes().GetUsableMaxPacketBytes();
    const int valuesPerPacket = ValuesPerPacket(usable);
    if (valuesPerPacket - kSetLoopOverhead < 1) {
        logger->LogFormattedForDevice(DQX_ERROR, handle,
                                      "Error during InitializeStreamOut: a packet of %d bytes "
                                      "leaves no room for stream-out values",
                                      usable);
        Raise(DQXE_PACKET_SIZE_TOO_LARGE);
    }
    // The queue holds this many seconds of scans: 5 seconds at 1000 scans/s give 5000 values. A
    // zero or negative setting leaves the capacity below 1 and is refused.
    const double seconds = settings->GetInt("DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS");
    const double capacity = std::trunc(seconds * scanRate_);
    if (!(capacity >= 1) || capacity > kMaxQueueValues) {
        logger->LogFormattedForDevice(
            DQX_ERROR, handle,
            "Error during InitializeStreamOut: DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS %g at "
            "%g scans per second gives a write queue of %g values",
            seconds, scanRate_, capacity);
        Raise(DQXE_INVALID_VALUE);
    }
    // The writer thread holds writeMutex_ for each pass, so it never sees a mix of old and new
    // sizes.
    std::lock_guard<std::mutex> write(writeMutex_);
    valuesPerPacket_ = valuesPerPacket;
    halfBuffer_ = deviceBufferBytes_ / (2 * kBytesPerValue);
    queueCapacity_ = static_cast<int>(capacity);
}

void StreamOut::Start() {
    std::lock_guard<std::timed_mutex> control(controlMutex_);
    if (index_ < 0) Raise(DQXE_STREAM_OUT_NOT_INITIALIZED);
    // The channel's setup registers are written in this order before any buffer data is sent; each
    // write throws its error code on failure.
    WriteSetupRegister(kTarget, target_);
    WriteSetupRegister(kAllocate, deviceBufferBytes_);
    WriteSetupRegister(kEnable, 1);
    WriteSetupRegister(kLoopNumValues, loopValues_);

    {
        std::lock_guard<std::mutex> write(writeMutex_);
        // The status estimate starts at the whole device buffer counted in values. Full packets
        // lower it by what they write until a status read replaces it.
        lastBufferStatus_ = 2.0 * halfBuffer_;
        pending_ = 0;
        writtenInHalf_ = 0;
        // A ring of n + 1 slots keeps one free, so it holds n values.
        queue_ = std::make_unique<boost::lockfree::spsc_queue<double>>(
            static_cast<size_t>(queueCapacity_));
        // One slot past the largest packet holds the status value read back after the data in
        // WriteWithStatus.
        scratch_.assign(static_cast<size_t>(std::max(valuesPerPacket_, kLargestPacketValues)) + 1,
                        0.0);
    }

    std::lock_guard<std::mutex> thread(threadMutex_);
    // The thread keeps this object alive until it has ended; Stop ends it.
    writer_ = std::thread([self = shared_from_this()] { self->WriterLoop(); });
    if (LibraryConfigurations::GetInstance()->GetInt("DQX_STREAM_THREADS_PRIORITY_MODE") == 1)
        Platform::GetInstance()->SetDQXThreadPriority(writer_.native_handle(),
                                                      Platform::kPrioritySampleProducer);
}

void StreamOut::LookUpRegisters() {
    const char* names[kCount];
    for (int i = 0; i < kCount; ++i) {
        // names_ keeps the strings alive while NamesToAddresses reads their c_str pointers; for
        // stream-out 2, the target becomes STREAM_OUT2_TARGET.
        names_[i] = "STREAM_OUT" + std::to_string(index_) + kSuffixes[i];
        names[i] = names_[i].c_str();
    }
    try {
        ModbusInterpreter::GetInstance()->NamesToAddresses(kCount, names, addresses_, types_);
    } catch (int code) {
        Logger::GetInstance()->LogFormatted(
            DQX_ERROR, "Error during GetStreamAddressesAndTypes code=%d.", code);
        throw;
    }
}

void StreamOut::WriteSetupRegister(Register which, double value) {
    int address = addresses_[which];
    int type = types_[which];
    int direction = DQX_WRITE;
    int numValues = 1;
    int errorAddress = -1;
    const int code = regs::ExecuteAddresses(LockDevice(), 1, &address, &type, &direction,
                                            &numValues, &value, &errorAddress);
    if (code != DQXE_SUCCESS) {
        Logger::GetInstance()->LogFormatted(
            DQX_ERROR, "Error during InitStreamRegister code=%d. WriteValues (..., %d, %d, %f)",
            code, address, type, value);
        Raise(code);
    }
}

// The device is held weakly; once it is gone, every register access throws DQXE_HANDLE_NOT_OPEN.
std::shared_ptr<DQXDev> StreamOut::LockDevice() const {
    std::shared_ptr<DQXDev> device = device_.lock();
    if (!device) Raise(DQXE_HANDLE_NOT_OPEN);
    return device;
}

int StreamOut::WriteBuffer(int numValues, const double* values) {
    // queueMutex_ makes callers of WriteBuffer take turns, because the lock-free queue takes only
    // one producer.
    std::lock_guard<std::mutex> lock(queueMutex_);
    RaiseIfStopped();
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    if (!queue_) Raise(DQXE_STREAM_OUT_NOT_INITIALIZED);
    // A request larger than the whole queue could never fit, so it is refused without waiting.
    if (numValues > queueCapacity_) {
        logger->Log(DQX_ERROR,
                    "Error during WriteBuffer. Tried writing more samples than the size of the "
                    "write queue");
        Raise(DQXE_STREAM_OUT_QUEUE_FULL);
    }
    // Only float targets are scaled; for other targets, each value is kept as given.
    const double scale = targetIsFloat_ ? kFloatMaxCode / kFloatFullScale : 1.0;
    std::vector<double> scaled(static_cast<size_t>(std::max(0, numValues)));
    for (int i = 0; i < numValues; ++i) {
        scaled[static_cast<size_t>(i)] = values[i] * scale;
        // Refused here, all of them, rather than by the writer thread later,
        // which would stop the channel and lose what is queued.
        if (!Encodable(scaled[static_cast<size_t>(i)])) {
            logger->LogFormattedForDevice(
                DQX_ERROR, handle_,
                "Error during WriteBuffer. Value %d (%f) cannot be written to a stream-out buffer",
                i, values[i]);
            Raise(DQXE_INVALID_VALUE);
        }
    }
    const size_t wanted = static_cast<size_t>(numValues);
    // The wait polls in 5 ms slices and returns early on stop or when room appears. If there is
    // still too little room after the second, it throws DQXE_STREAM_OUT_QUEUE_FULL with nothing
    // pushed.
    if (queue_->write_available() < wanted) {
        logger->Log(DQX_ERROR, "Error during WriteBuffer. Will wait 1 second and retry the write");
        // The writer frees space as it goes; the wait ends as soon as it has.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (queue_->write_available() < wanted && std::chrono::steady_clock::now() < deadline)
            if (!SleepUnlessStopped(kPollForValuesMs)) break;
        RaiseIfStopped();
        const size_t space = queue_->write_available();
        if (space < wanted) {
            logger->LogFormatted(DQX_ERROR,
                                 "Error during WriteBuffer code=%d. Tried writing %d samples when "
                                 "there was only space for %d samples",
                                 DQXE_STREAM_OUT_QUEUE_FULL, numValues, static_cast<int>(space));
            Raise(DQXE_STREAM_OUT_QUEUE_FULL);
        }
    }
    const size_t pushed = queue_->push(scaled.data(), wanted);
    if (pushed != wanted) {
        std::fprintf(stderr, "problem pushing input user data to the DQX stream-out buffer\n");
        Raise(DQXE_UNKNOWN_ERROR);
    }
    wake_.notify_all();
    // Returns the free room left, so a caller can size its next write.
    return static_cast<int>(queue_->write_available());
}

// Setting the flag under controlMutex_ keeps it from landing in the middle of Prepare or Start.
void StreamOut::Stop() {
    {
        std::lock_guard<std::timed_mutex> control(controlMutex_);
        stopped_.store(true);
    }
    { std::lock_guard<std::mutex> sleep(sleepMutex_); }
    // The empty lock of sleepMutex_ just before this waits out a thread that has checked stopped_
    // but not yet started waiting, so this notify cannot be missed.
    wake_.notify_all();
    std::lock_guard<std::mutex> thread(threadMutex_);
    if (!writer_.joinable()) return;
    // When the writer thread itself runs Stop, it cannot join itself, so it is detached instead.
    if (writer_.get_id() == std::this_thread::get_id())
        writer_.detach();  // the thread's own last reference: it is ending anyway
    else
        writer_.join();
}

void StreamOut::RaiseIfStopped() const {
    if (stopped_.load()) Raise(DQXE_STREAM_NOT_RUNNING);
}

// Returns true after the full sleep and false as soon as stopped_ is set; negative times sleep for
// zero.
bool StreamOut::SleepUnlessStopped(double milliseconds) {
    std::unique_lock<std::mutex> lock(sleepMutex_);
    const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(std::max(0.0, milliseconds)));
    return !wake_.wait_for(lock, span, [this] { return stopped_.load(); });
}

void StreamOut::WriterLoop() {
    std::shared_ptr<Logger> logger;
    try {
        logger = Logger::GetInstance();
        while (!stopped_.load()) {
            std::lock_guard<std::mutex> write(writeMutex_);
            // Checked again once the lock is held, since Stop may have set the flag while this
            // thread waited for it.
            if (stopped_.load()) break;
            WriterIteration();
        }
        return;
    } catch (int code) {
        // The failed write has said what went wrong; a stop ends the thread quietly.
        if (!stopped_.load() && logger)
            logger->LogFormattedForDevice(DQX_ERROR, handle_, "stream-out %d stopped by error %d",
                                          index_, code);
    } catch (const std::bad_alloc& e) {
        std::fprintf(stderr, "Memory allocation error in StreamOut%s\n", e.what());
        if (logger)
            logger->Log(DQX_ERROR, std::string("Memory allocation error in StreamOut") + e.what());
    } catch (const std::length_error& e) {
        std::fprintf(stderr, "Fatal length error in StreamOut: %s\n", e.what());
        if (logger)
            logger->Log(DQX_FATAL, std::string("Fatal length error in StreamOut: ") + e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown error in StreamOut\n");
        if (logger) logger->Log(DQX_ERROR, "Unknown error in StreamOut");
    }
    EndAfterError();
}

void StreamOut::EndAfterError() {
    // Later writes then fail with DQXE_STREAM_NOT_RUNNING. The control mutex
    // is tried rather than waited for: a Stop may hold it, and then the
    // stopped flag is already set.
    while (!stopped_.load()) {
        if (controlMutex_.try_lock()) {
            stopped_.store(true);
            controlMutex_.unlock();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Wakes a WriteBuffer that is waiting for room, so it sees the stop at once.
    wake_.notify_all();
}

int StreamOut::WaitForValues() {
    for (;;) {
        RaiseIfStopped();
        const size_t available = queue_->read_available();
        // The count is capped to fit the int that the planning works in.
        if (available > 0) return static_cast<int>(std::min<size_t>(available, INT32_MAX));
        std::unique_lock<std::mutex> lock(sleepMutex_);
        // The 5 ms limit bounds each wait even if a notify is missed; the loop then checks
        // stopped_ again.
        wake_.wait_for(lock, std::chrono::milliseconds(kPollForValuesMs),
                       [this] { return stopped_.load() || queue_->read_available() > 0; });
    }
}

void StreamOut::TakeValues(int count, const char* kind) {
    RaiseIfStopped();
    if (static_cast<size_t>(count) > scratch_.size()) scratch_.resize(static_cast<size_t>(count));
    const size_t taken = queue_->pop(scratch_.data(), static_cast<size_t>(count));
    if (taken != static_cast<size_t>(count)) {
        std::fprintf(stderr, "problem popping stream-out value from queue (%s)\n", kind);
        Raise(DQXE_UNKNOWN_ERROR);
    }
    // The queue has room again: a writer waiting in WriteBuffer may go on.
    wake_.notify_all();
}

void StreamOut::WriteFullPacket() {
    const int count = valuesPerPacket_;
    TakeValues(count, "write max packet size");
    int address = addresses_[kBuffer];
    int type = DQX_UINT16;
    int direction = DQX_WRITE;
    int numValues = count;
    int errorAddress = -1;
    const int code = regs::ExecuteAddresses(LockDevice(), 1, &address, &type, &direction,
                                            &numValues, scratch_.data(), &errorAddress);
    if (code != DQXE_SUCCESS) {
        Logger::GetInstance()->LogFormatted(
            DQX_ERROR, "Error during WriteBuffer eAddresses (max packet size) call. code=%d\n",
            code);
        Raise(code);
    }
    // writtenInHalf_ and pending_ change only after the device has accepted the write.
    writtenInHalf_ += count;
    pending_ -= count;
    // Written without a status read: the device has that much less room.
    lastBufferStatus_ -= count;
}

void StreamOut::WriteWithStatus() {
    const int count = StatusPacketRoom(valuesPerPacket_);
    TakeValues(count, "write with buffer status");
    // One call does both: the first count entries of scratch_ are written to the buffer, and entry
    // count receives the status, so the write and the status read share one packet.
    int addresses[2] = {addresses_[kBuffer], addresses_[kStatus]};
    int types[2] = {DQX_UINT16, types_[kStatus]};
    int directions[2] = {DQX_WRITE, DQX_READ};
    int numValues[2] = {count, 1};
    scratch_[static_cast<size_t>(count)] = 0;
    int errorAddress = -1;
    const int code = regs::ExecuteAddresses(LockDevice(), 2, addresses, types, directions,
                                            numValues, scratch_.data(), &errorAddress);
    if (code != DQXE_SUCCESS) {
        Logger::GetInstance()->LogFormatted(
            DQX_ERROR,
            "Error during WriteBuffer eAddresses (write with read buffer status) call. code=%d",
            code);
        Raise(code);
    }
    lastBufferStatus_ = scratch_[static_cast<size_t>(count)];
    writtenInHalf_ += count;
    pending_ -= count;
}

void StreamOut::WriteSetLoop(int count) {
    Logger::GetInstance()->LogFormatted(DQX_TRACE, "stream %d setLoop", index_);
    RaiseIfStopped();
    std::vector<int> addresses, types, directions, numValues;
    std::vector<double> values;
    // A count of 0 sends only the set-loop write and the status read.
    if (count >= 1) {
        TakeValues(count, "write with set loop");
        addresses.push_back(addresses_[kBuffer]);
        types.push_back(DQX_UINT16);
        directions.push_back(DQX_WRITE);
        numValues.push_back(count);
        values.assign(scratch_.begin(), scratch_.begin() + count);
    }
    addresses.push_back(addresses_[kSetLoop]);
    types.push_back(types_[kSetLoop]);
    directions.push_back(DQX_WRITE);
    numValues.push_back(1);
    // The set-loop register takes setLoopValue_. The status read's slot comes last, so
    // values.back() holds the status afterwards.
    values.push_back(setLoopValue_);
    addresses.push_back(addresses_[kStatus]);
    types.push_back(types_[kStatus]);
    directions.push_back(DQX_READ);
    numValues.push_back(1);
    values.push_back(0);
    int errorAddress = -1;
    const int code = regs::ExecuteAddresses(LockDevice(), static_cast<int>(addresses.size()),
                                            addresses.data(), types.data(), directions.data(),
                                            numValues.data(), values.data(), &errorAddress);
    if (code != DQXE_SUCCESS) {
        Logger::GetInstance()->LogFormatted(
            DQX_ERROR, "Error during WriteBuffer eAddresses call (write with set loop). code=%d",
            code);
        Raise(code);
    }
    lastBufferStatus_ = values.back();
    if (count >= 1) {
        writtenInHalf_ += count;
        pending_ -= count;
    }
}

void StreamOut::ReadBufferStatus() {
    RaiseIfStopped();
    int address = addresses_[kStatus];
    int type = types_[kStatus];
    int direction = DQX_READ;
    int numValues = 1;
    double value = 0;
    int errorAddress = -1;
    const int code = regs::ExecuteAddresses(LockDevice(), 1, &address, &type, &direction,
                                            &numValues, &value, &errorAddress);
    if (code != DQXE_SUCCESS) {
        Logger::GetInstance()->LogFormatted(
            DQX_ERROR, "Error during WriteBuffer eAddresses (read buffer status) call. code=%d",
            code);
        Raise(code);
    }
    lastBufferStatus_ = value;
}

void StreamOut::WriterIteration() {
    // Blocks until at least one value is queued and plans exactly what is there at that moment;
    // values pushed later wait for the next pass.
    pending_ = WaitForValues();
    const PacketPlan plan = PlanPeriodic(valuesPerPacket_, pending_);
    // Full packets go out first, then the leading set-loop write if the plan has one, then the
    // final one: pending 298 with 100 per packet gives 2 full packets, a set-loop write of 2 and
    // one of 96.
    for (int i = 0; i < plan.fullPackets; ++i) WriteFullPacket();
    if (plan.hasLeadingSetLoop) WriteSetLoop(plan.leadingSetLoopValues);
    WriteSetLoop(plan.setLoopValues);
    writtenInHalf_ = 0;
}

}  // namespace dqx
