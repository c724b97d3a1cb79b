#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dqx {

namespace {
// Opens with O_NONBLOCK, so that a FIFO without a writer does not hold up
// the open, and keeps the descriptor only for a regular file.
int OpenRegular(const std::string& path, int flags, int mode) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}
}  // namespace

int RegularFile::Read(const std::string& path, std::string* contents) {
    contents->clear();
    const int fd = OpenRegular(path, O_RDONLY, 0);
    if (fd < 0) return errno;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got > 0) {
            contents->append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            return error;
        }
    }
    ::close(fd);
    return 0;
}

int RegularFile::OpenForWriting(const std::string& path, int mode, bool truncate) {
    // The file is emptied only once it is known to be a regular file.
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, mode);
    if (fd < 0) return -1;
    if (truncate && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace dqx
