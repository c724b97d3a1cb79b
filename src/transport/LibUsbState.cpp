/*
 * Holds one process-wide LibUsbState, created lazily with double-checked locking and never freed.
 * Reference objects and the open-handle count together keep the libusb context alive;
 * ReleaseContextIfUnused calls libusb_exit once both counts reach zero. The in-flight map records
 * one transfer per handle and endpoint so another thread can find it. After a fork the child drops
 * the parent's pointer, so its first Instance call builds fresh state.
 */
#include "transport/LibUsbState.h"

#include <atomic>

#include "api/TevorakM.h"
#include "log/Logger.h"
#include "platform/ForkSafety.h"
#include "transport/TVUSB.h"

namespace dqx {

namespace {
// Never destroyed: a device closed by the exit handlers still finds it.
std::atomic<LibUsbState*> g_state{nullptr};
std::mutex g_stateMutex;
[[maybe_unused]] const bool g_stateMutexRenewed = ForkSafety::RenewInChild(g_stateMutex);
// The parent's state in a forked child: its context and handles belong to
// the parent's threads and are never used again, but stay reachable.
LibUsbState* g_inherited = nullptr;

// The parent's state is parked in g_inherited rather than freed, and the next Instance() builds a
// new one.
void RenewInChild() {
    LibUsbState* inherited = g_state.exchange(nullptr);
    if (inherited) g_inherited = inherited;
}
[[maybe_unused]] const bool g_childRoutine = ForkSafety::OnChild(&RenewInChild);
}  // namespace

LibUsbState& LibUsbState::Instance() {
    // Fast path without the lock; the acquire load pairs with the release store below.
    LibUsbState* state = g_state.load(std::memory_order_acquire);
    if (state) return *state;
    std::lock_guard<std::mutex> lock(g_stateMutex);
    // Checked again under the lock so two racing threads create only one state.
    state = g_state.load(std::memory_order_acquire);
    if (!state) {
        state = new LibUsbState();
        g_state.store(state, std::memory_order_release);
    }
    return *state;
}

LibUsbState::Reference::Reference() {
    LibUsbState& state = Instance();
    std::lock_guard<std::mutex> lock(state.mutex_);
    // The first Reference creates the context; if libusb_init fails it raises before the count is
    // raised.
    if (state.context_ == nullptr) {
        libusb_context* context = nullptr;
        const int result = libusb_init(&context);
        if (result != LIBUSB_SUCCESS) {
            Logger::GetInstance()->LogFormatted(DQX_ERROR, "libusb_init failed with: %s (%d)",
                                                tvusb::ResultName(result).c_str(), result);
            throw static_cast<int>(DQXE_USB_LIBRARY_INIT_FAILED);
        }
        state.context_ = context;
    }
    ++state.references_;
    context_ = state.context_;
}

LibUsbState::Reference::~Reference() {
    LibUsbState& state = Instance();
    std::lock_guard<std::mutex> lock(state.mutex_);
    // Never drops below zero, even on an unbalanced call.
    if (state.references_ > 0) --state.references_;
    // The context survives while any handle is still open.
    state.ReleaseContextIfUnused();
}

void LibUsbState::HandleClosed() {
    if (openHandles_ > 0) --openHandles_;
    ReleaseContextIfUnused();
}

void LibUsbState::ReleaseContextIfUnused() {
    if (references_ != 0 || openHandles_ != 0 || context_ == nullptr) return;
    libusb_exit(context_);
    context_ = nullptr;
}

void LibUsbState::RecordTransfer(libusb_device_handle* handle, unsigned char endpoint,
                                 libusb_transfer* transfer) {
    // Replaces any transfer already recorded on that endpoint.
    inFlight_[handle][endpoint] = transfer;
}

void LibUsbState::ForgetTransfer(libusb_device_handle* handle, unsigned char endpoint,
                                 libusb_transfer* transfer) {
    auto device = inFlight_.find(handle);
    if (device == inFlight_.end()) return;
    auto it = device->second.find(endpoint);
    // Another thread's later transfer on the endpoint stays recorded.
    if (it != device->second.end() && it->second == transfer) device->second.erase(it);
    // Empty per-handle maps are removed so closed handles leave no entries.
    if (device->second.empty()) inFlight_.erase(device);
}

// Null when nothing is recorded for the handle or the endpoint.
libusb_transfer* LibUsbState::TransferOn(libusb_device_handle* handle,
                                         unsigned char endpoint) const {
    auto device = inFlight_.find(handle);
    if (device == inFlight_.end()) return nullptr;
    auto it = device->second.find(endpoint);
    return it == device->second.end() ? nullptr : it->second;
}

}  // namespace dqx
