#pragma once
// The arm view beside the wizard: a solid model of the arm posed from the joint and gimbal
// angles the servo callback publishes, tinted by the stylus buttons. Legacy OpenGL with GLU.
#include <QOpenGLWidget>

class QTimer;
struct GLUquadric;

namespace testapp {
struct DeviceSnapshot;
struct ViewState;
}  // namespace testapp

class qtTandrelDraw : public QOpenGLWidget {
  Q_OBJECT

 public:
  // `snapshot` and `view`: what the servo callback publishes of the device; they outlive the view.
  qtTandrelDraw(int device, const testapp::DeviceSnapshot& snapshot, const testapp::ViewState& view,
                QWidget* parent = nullptr);
  ~qtTandrelDraw() override;

  void setDevice(int handle) { device = handle; }
  // The model whose stylus has a second button ("TANDREL Corvo").
  void setTwoButtonStylus(bool twoButtons) { twoButtonStylus = twoButtons; }
  QSize sizeHint() const override { return {200, 250}; }

  const float* drawAngles() const { return angles; }

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

 private:
  void readDeviceState();
  void drawBox(float a, float b, float c);
  void drawCylinder(float radius, float length);

  const testapp::DeviceSnapshot& snapshot;
  const testapp::ViewState& view;
  QTimer* timer = nullptr;
  int device = -1;
  int viewportWidth = -1;
  int viewportHeight = -1;
  GLUquadric* quadric = nullptr;
  bool twoButtonStylus = false;
  bool hasGimbal = false;
  float angles[6] = {};                       // degrees: three base joints, then three gimbal axes
  static constexpr int kNoSecondButton = -1;  // button2 of a stylus with one button
  int button1 = 0;
  int button2 = kNoSecondButton;
  int inkwell = 0;
};
