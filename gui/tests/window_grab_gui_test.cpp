// A real window on the test run's X server: a plain coloured widget beside an OpenGL widget,
// grabbed the way the window programs' tests grab theirs, checked pixel by pixel.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "gui/window_grab.h"

namespace {

constexpr QRgb kPanelColour = qRgb(200, 30, 30);
// The clear colour in exact eighths, so that every 8-bit framebuffer stores it the same way.
constexpr float kClear[3] = {0.0f, 0.5f, 1.0f};

class ClearingGlWidget : public QOpenGLWidget {
 public:
  std::string renderer;
  bool painted = false;

 protected:
  void initializeGL() override {
    auto* gl = context()->functions();
    renderer = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
  }
  void paintGL() override {
    auto* gl = context()->functions();
    gl->glClearColor(kClear[0], kClear[1], kClear[2], 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    painted = true;
  }
};

// Channels within one step of the expected colour (the rounding of 0.5 may go either way).
::testing::AssertionResult Near(QRgb actual, QRgb expected) {
  if (std::abs(qRed(actual) - qRed(expected)) <= 1 && std::abs(qGreen(actual) - qGreen(expected)) <= 1 &&
      std::abs(qBlue(actual) - qBlue(expected)) <= 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << qRed(actual) << ", " << qGreen(actual) << ", " << qBlue(actual) << ") expected ("
         << qRed(expected) << ", " << qGreen(expected) << ", " << qBlue(expected) << ")";
}

QRgb PixelAt(const QImage& image, int x, int y) {
  const qreal ratio = image.devicePixelRatio();
  return image.pixel(int(x * ratio), int(y * ratio));
}

TEST(WindowGrab, ShowsAWindowWithOpenGlOnTheXServerAndGrabsWhatItDraws) {
  // The offscreen platform has no OpenGL widgets: this must be a real X server.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");

  QWidget window;
  window.setWindowTitle("window grab");
  auto* layout = new QHBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* panel = new QWidget;
  panel->setFixedSize(160, 120);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, QColor(kPanelColour));
  panel->setPalette(palette);
  auto* gl = new ClearingGlWidget;
  gl->setFixedSize(160, 120);
  layout->addWidget(panel);
  layout->addWidget(gl);

  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000)) << "the window was never shown";
  ASSERT_TRUE(gl->isValid()) << "no OpenGL context: GLX is missing from the X server or Mesa";

  const QImage image = tandrel::gui::GrabWidget(&window);
  std::printf("OpenGL renderer: %s\n", gl->renderer.c_str());
  ASSERT_TRUE(gl->painted);
  ASSERT_EQ(image.width(), int(320 * image.devicePixelRatio()));
  const QRgb clear = qRgb(0, 128, 255);
  for (auto [x, y] : {std::pair{5, 5}, std::pair{80, 60}, std::pair{154, 114}}) {
    EXPECT_TRUE(Near(PixelAt(image, x, y), kPanelColour)) << "panel at " << x << "," << y;
    EXPECT_TRUE(Near(PixelAt(image, 160 + x, y), clear)) << "OpenGL widget at " << 160 + x << "," << y;
  }

  // The PNG on disk holds the same picture.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = QDir(dir.path()).filePath("window.png");
  ASSERT_TRUE(tandrel::gui::SaveWidgetGrab(&window, path));
  const QImage saved(path);
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
}

}  // namespace
