#pragma once

namespace CLI {
class App;
}

namespace dqxcli {

// dqx stream: a hardware-timed stream to CSV, stopped by a scan count, a time
// or Ctrl-C.
void AddStreamCommand(CLI::App& app);

}  // namespace dqxcli
