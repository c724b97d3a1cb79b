#pragma once

namespace CLI {
class App;
}

namespace dqxcli {

// dqx scope: a live view of a stream in the browser, served on 127.0.0.1
// until Ctrl-C or Stop on the page.
void AddScopeCommand(CLI::App& app);

}  // namespace dqxcli
