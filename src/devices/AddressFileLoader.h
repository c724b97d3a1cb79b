#ifndef DQX_DEVICES_ADDRESSFILELOADER_H
#define DQX_DEVICES_ADDRESSFILELOADER_H

#include <istream>
#include <string>
#include <vector>

#include "config/LibraryConfigurations.h"

namespace dqx {

// Reads the two address files the user writes: the specific-IPs file (one
// IPv4 address per line) and the deep-search file (one address range per
// line), and builds the status text each load leaves in the settings.
class AddressFileLoader {
public:
    // What the lines of a file gave, in file order.
    struct Entries {
        std::vector<std::string> accepted;
        std::vector<std::string> rejected;
    };

    // Hands the two loaders to the settings registry.
    static void Install();

    // Loads a file; "" or exactly "default" stands for defaultPath. On an open
    // failure the result carries DQXE_FILE_OPEN_FAILED in code (the registry
    // stores the result and then raises it), and the default file is created
    // empty when the default was asked for.
    static AddressFileResult LoadSpecificIPsFile(const std::string& path,
                                                 const std::string& defaultPath);
    static AddressFileResult LoadDeepSearchFile(const std::string& path,
                                                const std::string& defaultPath);

    static Entries ReadSpecificIPs(std::istream& in);
    static Entries ReadDeepSearch(std::istream& in);
    static void ReadSpecificIPsLine(const std::string& line, Entries* entries);
    static void ReadDeepSearchLine(const std::string& line, Entries* entries);

    // Whether the standard IPv4 text conversion accepts the text.
    static bool IsAddressText(const std::string& text);
    static std::string WithoutWhitespace(const std::string& text);

    // The status object as one line of JSON followed by a line feed.
    static std::string StatusText(int errorCode, const Entries& entries,
                                  const std::string& filePath, const std::string& message);
    // The "errorCode" member of a status text; 0 when it holds none.
    static int ErrorCodeOfStatus(const std::string& status);

private:
    enum class Kind { SpecificIPs, DeepSearch };
    static AddressFileResult Load(Kind kind, const std::string& path,
                                  const std::string& defaultPath);
};

}  // namespace dqx

#endif
