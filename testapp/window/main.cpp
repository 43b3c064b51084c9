// The test application: one window, no command-line options.
#include <QApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <string>

#include "platform/paths.h"
#include "src/access_codes.h"
#include "window/qt_tandrel_test.h"

namespace {

const char kInTheProgram = 0;
int signalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
  const char byte = 1;
  // Only write(2) here: the event loop closes the window as the user would.
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The settings file beside the program, by the folder's bytes (Qt's decoded text of it names
  // no folder that is not UTF-8); where the folder cannot be told there is none, never one of
  // the current folder.
  const std::string folder = platform::ModuleDirectory(&kInTheProgram);
  qtTandrelTest window(
      nullptr, folder.empty() ? std::string() : platform::JoinPath(folder, testapp::kAccessCodesFile));
  window.setWindowTitle(QStringLiteral("Veltrane Tandrel Test"));

  // SIGINT, SIGTERM and SIGHUP (the terminal it was started from closed, a logout) close the
  // window like its close button: the device is closed and its temperature file written on the
  // way out.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
      char byte;
      [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
      window.close();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
      // A signal the starter had ignored (nohup, a background job) stays ignored.
      struct sigaction inherited = {};
      if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
      sigaction(number, &action, nullptr);
    }
  }

  window.show();
  return app.exec();
}
