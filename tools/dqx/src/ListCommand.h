#pragma once

namespace CLI {
class App;
}

namespace dqxcli {

// dqx list: the devices that answer, over USB and the networks.
void AddListCommand(CLI::App& app);

}  // namespace dqxcli
