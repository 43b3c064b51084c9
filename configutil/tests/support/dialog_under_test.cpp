/*
 * Builds what the GUI tests start from: the dialog's services, a network record and the shown
 * dialog itself. LoopbackServices takes what DialogServices returns and replaces the adapters and
 * the discovery destination, so anything set in DialogServices holds for both. The prompter and
 * the adapter list are kept by address, so the test must keep them alive as long as the services
 * are used.
 */
#include "support/dialog_under_test.h"

#include <cstring>

#include "gui_test/window_test.h"
#include "platform/socket.h"
#include "src/model_defaults.h"

namespace configutil::testing {

DlgTandrelConfigServices DialogServices(tandrel::gui::Prompter& prompter, QStringList advancedPasswords) {
  DlgTandrelConfigServices services;
  services.prompter = &prompter;
  services.advancedPasswords = std::move(advancedPasswords);
  return services;
}

DlgTandrelConfigServices LoopbackServices(tandrel::gui::Prompter& prompter, QStringList advancedPasswords,
                                          platform::AdapterList& adapters, uint16_t mdnsPort) {
  DlgTandrelConfigServices services = DialogServices(prompter, std::move(advancedPasswords));
  services.adapters = &adapters;
  services.discoveryDestination =
      platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), mdnsPort);
  return services;
}

CTandrelDevice NetworkCorvo(const char* name, const char* host) {
  CTandrelDevice record;
  std::strncpy(record.name, name, sizeof record.name - 1);
  record.ModelType = kModelCorvo;
  record.CardType = kCardLAN;
  CopyModelColumn(record, 6);
  std::strncpy(record.HostName, host, sizeof record.HostName - 1);
  return record;
}

std::unique_ptr<DlgTandrelConfig> ShowDialog(const DlgTandrelConfigServices& services) {
  auto dialog = std::make_unique<DlgTandrelConfig>(services);
  // Returning here destroys the dialog, so a test has to check for null before it goes on.
  if (!tandrel::gui_test::ShowExposed(*dialog)) return nullptr;
  return dialog;
}

}  // namespace configutil::testing
