#include "rpc/ProcessCheck.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace dqx {

namespace {

// 127.0.0.1 as /proc/net/tcp writes it (the address in host byte order, in hex).
constexpr const char* kLoopback = "0100007F";
constexpr const char* kListening = "0A";

struct ListeningSocket {
    bool found = false;
    unsigned long inode = 0;
    uid_t uid = 0;
};

ListeningSocket FindListening(uint32_t port) {
    ListeningSocket socket;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        // A line that does not parse into these ten fields is skipped; the uid is the eighth field
        // and the inode the tenth.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || state != kListening) continue;
        if (local.compare(0, colon, kLoopback) != 0) continue;
        unsigned long localPort = 0;
        // The port is hex after the colon: 0100007F:C383 is port 50051.
        if (std::sscanf(local.c_str() + colon + 1, "%lx", &localPort) != 1 || localPort != port)
            continue;
        socket.found = true;
        socket.inode = inode;
        socket.uid = static_cast<uid_t>(uid);
        return socket;
    }
    return socket;
}

}  // namespace

bool ProcessCheck::IsAlive(uint32_t pid) {
    // Ids of 0 and above INT_MAX are refused: as a pid_t they would be 0 or negative, which kill
    // takes as process groups.
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
    // Signal 0 only checks that the process exists; EPERM means it exists but belongs to another
    // user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool ProcessCheck::ListensOn(uint32_t pid, uint32_t port) {
    if (port == 0 || port > 65535 || !IsAlive(pid)) return false;
    const ListeningSocket socket = FindListening(port);
    if (!socket.found) return false;
    const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = opendir(directory.c_str());
    if (!descriptors) {
        // Another user's process: its descriptors are not ours to read, but
        // its user is, and must be the socket's.
        struct stat process;
        if (stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0) return false;
        return process.st_uid == socket.uid;
    }
    // A socket descriptor's link reads as socket:[inode].
    const std::string wanted = "socket:[" + std::to_string(socket.inode) + "]";
    bool owns = false;
    while (dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const ssize_t length =
            readlinkat(dirfd(descriptors), entry->d_name, target, sizeof(target));
        // readlinkat does not end the text with a null, so the match compares by length; a link
        // longer than the buffer is cut short and then fails the length test.
        if (length > 0 && static_cast<size_t>(length) == wanted.size() &&
            wanted.compare(0, wanted.size(), target, static_cast<size_t>(length)) == 0) {
            owns = true;
            break;
        }
    }
    closedir(descriptors);
    return owns;
}

}  // namespace dqx
