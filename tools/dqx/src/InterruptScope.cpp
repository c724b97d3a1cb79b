/*
 * Installs one handler for SIGINT and SIGTERM that only sets a flag, which Interrupted() polls,
 * and restores the saved handlers when the scope ends.
 */
#include "InterruptScope.h"

namespace dqxcli {

namespace {
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}
}  // namespace

InterruptScope::InterruptScope() {
    // Cleared first, so an interrupt left from an earlier scope does not end this one.
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
}

InterruptScope::~InterruptScope() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool InterruptScope::Interrupted() {
    return g_interrupted != 0;
}

}  // namespace dqxcli
