/*
 * Reset and the destructor close the held descriptor; a move leaves -1 in the source, so one
 * object alone closes it.
 */
#include "UniqueFd.h"

#include <sys/socket.h>
#include <unistd.h>

namespace dqxsim {

UniqueFd::~UniqueFd() {
    Reset();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void UniqueFd::Abort() {
    if (fd_ < 0) return;
    // Linger on with a zero time makes the following close send a reset.
    struct linger option {};
    option.l_onoff = 1;
    option.l_linger = 0;
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    Reset();
}

}  // namespace dqxsim
