// Lists the command line gives as "A,B" or "A, B" or several arguments.
#pragma once

#include <string>
#include <vector>

namespace dqxcli {

// text without its leading and trailing blanks.
std::string Trimmed(const std::string& text);

// Every comma-separated item of every argument, trimmed; empty items dropped.
std::vector<std::string> SplitList(const std::vector<std::string>& arguments);

}  // namespace dqxcli
