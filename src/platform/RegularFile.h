#ifndef DQX_PLATFORM_REGULARFILE_H
#define DQX_PLATFORM_REGULARFILE_H

#include <string>

namespace dqx {

// Reading and writing the files whose paths come from outside (settings,
// constants, address files): only regular files are read, so that a FIFO or
// a device given as a path never blocks the library, and the check is made
// on the file that was opened, not on its name.
class RegularFile {
public:
    // Reads the whole file into contents. Returns 0, or the errno of the open
    // or read; EINVAL when the path is not a regular file.
    static int Read(const std::string& path, std::string* contents);

    // Opens path for writing, creating it with mode (less the umask) and
    // never through a symbolic link, emptied when truncate is set; the open
    // descriptor, or -1 with errno set (EINVAL when not a regular file).
    static int OpenForWriting(const std::string& path, int mode, bool truncate);
};

}  // namespace dqx

#endif
