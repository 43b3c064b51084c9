#pragma once
// The box scene: six walls at +-40 mm round the workspace centre, a cursor posed by the stylus
// matrix at the position a force field keeps inside the box, and walls that turn green after
// three break-throughs. Legacy OpenGL with GLU; the cursor and the wall counts come from the
// servo thread through the scene's state.
#include <QColor>
#include <QOpenGLWidget>

#include "src/box_scene.h"

class QTimer;
struct GLUquadric;

namespace testapp {
struct ViewState;
}  // namespace testapp

class qtTandrelHapticRenderer : public QOpenGLWidget {
  Q_OBJECT

 public:
  enum CursorMode { kSphere = 0, kArrows = 1 };

  qtTandrelHapticRenderer(int device, testapp::BoxSceneState& scene, const testapp::ViewState& view,
                          QWidget* parent = nullptr);
  ~qtTandrelHapticRenderer() override;

  // Wall tracking on or off; the scene redraws every 16 ms from now.
  void activate(bool trackWalls);
  // Every wall untouched and its count 0; stops the redraw.
  void resetWalls();
  // The same, the redraw going on as it was.
  void clearWalls();
  void setMode(int handle, int cursorMode);
  bool isRunning() const;
  bool boxPassed() const { return passed; }
  bool wallTouched(int wall) const { return touched[wall]; }
  QSize sizeHint() const override { return {350, 350}; }

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

 private:
  void updateWalls();
  void buildBoxList();
  void buildCursorList();
  void buildArrowsList();

  QTimer* timer = nullptr;
  testapp::BoxSceneState& scene;
  const testapp::ViewState& view;
  int mode = kSphere;
  int device = -1;
  bool active = false;
  bool passed = false;
  QColor cursorColour;
  QColor backgroundColour;
  QColor touchedColour;
  QColor untouchedColour;
  int viewportWidth = -1;
  int viewportHeight = -1;
  float stylus[16] = {};
  GLUquadric* quadric = nullptr;
  GLUquadric* markerQuadric = nullptr;
  unsigned boxList = 0, cursorList = 0, arrowsList = 0;
  bool boxListStale = true;
  double markerScale = 1.0;
  double sphereRadius = 2.0;
  double zOffset = 200.0;  // mm: the scene stands this far in front of the eye
  bool touched[6] = {};
  float xMin = -testapp::kBoxHalfSize, yMin = -testapp::kBoxHalfSize, zMin = -testapp::kBoxHalfSize;
  float xMax = testapp::kBoxHalfSize, yMax = testapp::kBoxHalfSize, zMax = testapp::kBoxHalfSize;
};
