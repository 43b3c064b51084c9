// The configuration dialog as the GUI tests build it: their scripted prompter, their Advance
// page texts and, where a test needs them, fixed adapters and multicast DNS queries to a
// loopback port, so that nothing leaves the machine.
#pragma once

#include <QStringList>
#include <cstdint>
#include <memory>

#include "gui/prompter.h"
#include "platform/adapters.h"
#include "window/dlg_tandrel_config.h"

namespace configutil::testing {

// The program's services with `prompter` and `advancedPasswords`: the system's adapters (of
// the network namespace the test is in) and the multicast group.
DlgTandrelConfigServices DialogServices(tandrel::gui::Prompter& prompter, QStringList advancedPasswords);

// The same with `adapters` and the queries sent to 127.0.0.1:`mdnsPort` (a responder of the
// test's own, or a port no one answers).
DlgTandrelConfigServices LoopbackServices(tandrel::gui::Prompter& prompter, QStringList advancedPasswords,
                                          platform::AdapterList& adapters, uint16_t mdnsPort);

// A Corvo configuration `name` on the network, for the device `host`, with the Corvo's defaults.
CTandrelDevice NetworkCorvo(const char* name, const char* host);

// The dialog built with `services` and shown; null when its window never came up.
std::unique_ptr<DlgTandrelConfig> ShowDialog(const DlgTandrelConfigServices& services);

}  // namespace configutil::testing
