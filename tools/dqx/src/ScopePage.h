// The files of the scope's page, read once when the scope starts: its own
// (index.html, scope.js, scope.css, installed with the tool) and the plotting
// library dygraphs from the system's JavaScript directory (Debian's
// libjs-dygraphs). The page loads nothing from anywhere else. The token is
// written into index.html's links to the other files, since every request
// must carry it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dqxcli {

class ScopePage {
public:
    struct File {
        std::string contentType;
        std::string body;
    };

    // The page's files from the first of pageDirectories that holds them all,
    // dygraph.min.js and dygraph.min.css from dygraphsDirectory. Raises
    // std::runtime_error naming the places looked at when something is missing.
    static ScopePage Load(const std::string& token, const std::vector<std::string>& pageDirectories,
                          const std::string& dygraphsDirectory);
    // From where the tool is installed, else from the source tree it was built from.
    static ScopePage Load(const std::string& token);

    // The file a request path names ("/" is the page itself), or nullptr.
    const File* Find(std::string_view path) const;

private:
    std::map<std::string, File, std::less<>> files_;
};

}  // namespace dqxcli
