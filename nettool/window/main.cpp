// eFlasher: the network device tool.
#include <QApplication>
#include <clocale>

#include "gui/prompter.h"
#include "src/adapter_table.h"
#include "window/eflasher_load.h"

namespace {
AdapterTable g_adapterTable;  // filled before the window exists and again at every rescan
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_ALL, "");
  EnumerateAdapters(platform::SystemAdapterList(), g_adapterTable);
  tandrel::gui::QtPrompter prompter;
  eFlasherServices services;
  services.prompter = &prompter;
  eFlasherLoad window(g_adapterTable, services);
  window.show();
  return app.exec();
}
