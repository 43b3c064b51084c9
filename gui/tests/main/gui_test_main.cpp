// The main of every *_gui_test: one QApplication on the X server the test run started (xcb, so
// that OpenGL widgets render), made only when tests are run, so that listing them needs no display.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Without an X server Qt aborts deep inside QApplication with a misleading plugin message; this
// says plainly what is missing instead.
bool ReportMissingDisplay(xcb_connection_t* probe) {
  if (xcb_connection_has_error(probe) == 0) return false;
  const QByteArray display = qgetenv("DISPLAY");
  std::fprintf(
      stderr,
      "GUI test: no X display (%s). GUI tests run under the X server that scripts/test-all.sh "
      "starts, or one of your own: Xvfb :99 +extension GLX -nolisten tcp & export DISPLAY=:99\n",
      display.isEmpty() ? "DISPLAY is not set" : ("cannot connect to DISPLAY " + display).constData());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> probe(nullptr, xcb_disconnect);
  if (qgetenv("QT_QPA_PLATFORM") == "xcb") {
    probe.reset(xcb_connect(nullptr, nullptr));
    if (ReportMissingDisplay(probe.get())) return EXIT_FAILURE;
  }
  QApplication app(argc, argv);
  // Closed only now: an X server started without -noreset resets when its last client leaves,
  // and Qt's own connection would meet the reset.
  probe.reset();
  return RUN_ALL_TESTS();
}
