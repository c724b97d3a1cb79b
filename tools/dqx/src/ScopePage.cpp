/*
 * Reads the scope page's files into memory once. The first directory with a readable index.html
 * supplies the page's own files, and a separate directory supplies the two dygraphs files. Each
 * file is stored under its request path together with its content type. In the page's own files
 * every {{token}} is replaced by the token, while the dygraphs files are kept as read. Any
 * unreadable file raises std::runtime_error naming its path, so Load returns either every entry or
 * throws. Find then answers requests by exact path.
 */
#include "ScopePage.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dqxcli {

namespace {
// One served file: fromDygraphs chooses the directory it is read from and exempts it from token
// substitution.
struct Entry {
    const char* path;  // as requested
    const char* file;  // as stored
    const char* contentType;
    bool fromDygraphs;
};
const Entry kEntries[] = {
    {"/", "index.html", "text/html; charset=utf-8", false},
    {"/scope.js", "scope.js", "text/javascript; charset=utf-8", false},
    {"/scope.css", "scope.css", "text/css; charset=utf-8", false},
    {"/dygraph.min.js", "dygraph.min.js", "text/javascript; charset=utf-8", true},
    {"/dygraph.min.css", "dygraph.min.css", "text/css; charset=utf-8", true},
};
constexpr const char* kTokenMark = "{{token}}";

bool ReadWhole(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    *text = out.str();
    // Returns true when the copy ended with the input stream still good or at end of file; a file
    // that cannot be opened returns false before text is touched.
    return static_cast<bool>(in) || in.eof();
}

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length; on failure
    // the current directory stands in.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return ".";
    const std::string text(path, static_cast<size_t>(length));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}
}  // namespace

ScopePage ScopePage::Load(const std::string& token, const std::vector<std::string>& pageDirectories,
                          const std::string& dygraphsDirectory) {
    ScopePage page;
    std::string pageDirectory;
    for (const std::string& directory : pageDirectories) {
        // Only index.html decides which directory is used; the other page files are then read from
        // it and raise if absent.
        if (::access((directory + "/index.html").c_str(), R_OK) == 0) {
            pageDirectory = directory;
            break;
        }
    }
    if (pageDirectory.empty()) {
        std::string looked;
        for (const std::string& directory : pageDirectories)
            looked += (looked.empty() ? "" : ", ") + directory;
        throw std::runtime_error("the scope's page is not installed (looked in " + looked + ")");
    }
    for (const Entry& entry : kEntries) {
        const std::string path =
            (entry.fromDygraphs ? dygraphsDirectory : pageDirectory) + "/" + entry.file;
        File file{entry.contentType, ""};
        if (!ReadWhole(path, &file.body)) {
            if (entry.fromDygraphs)
                throw std::runtime_error(
                    "the scope draws with dygraphs, which is not installed: " + path +
                    " cannot be read (Debian: apt-get install "
                    "libjs-dygraphs)");
            throw std::runtime_error("the scope's page is incomplete: " + path + " cannot be read");
        }
        if (!entry.fromDygraphs) {
            // The search resumes after the inserted token, so a token that itself contains the
            // mark is not replaced again.
            for (size_t at = file.body.find(kTokenMark); at != std::string::npos;
                 at = file.body.find(kTokenMark, at + token.size()))
                file.body.replace(at, std::string(kTokenMark).size(), token);
        }
        page.files_[entry.path] = std::move(file);
    }
    return page;
}

ScopePage ScopePage::Load(const std::string& token) {
    const std::string here = ExecutableDirectory();
    // The layout relative to the executable is tried before the directory fixed at build time.
    return Load(token, {here + "/../share/dqx/scope", DQX_SCOPE_WEB_DIR}, DQX_DYGRAPHS_DIR);
}

const ScopePage::File* ScopePage::Find(std::string_view path) const {
    // files_ compares with std::less<>, so the string_view is looked up without building a
    // std::string.
    const auto found = files_.find(path);
    return found == files_.end() ? nullptr : &found->second;
}

}  // namespace dqxcli
