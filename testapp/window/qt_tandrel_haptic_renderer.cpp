/*
 * Draws a box of walls and a cursor inside it, compiling the shapes into three display lists and
 * replaying them from paintGL. Each frame takes the cursor pose from shared state, then
 * updateWalls turns the scene's wall counts into touched flags, publishes passed back to the scene
 * and recompiles the box list with the new colours. The timer stands still until activate starts
 * it. Lists are compiled only where the GL context is current, so clearWalls just marks the box
 * list stale for the next frame.
 */
#include "window/qt_tandrel_haptic_renderer.h"

#include <QTimer>

#include <GL/gl.h>
#include <GL/glu.h>

#include "src/box_scene.h"
#include "src/view_model.h"
#include "src/view_state.h"
#include "window/gl_view.h"

namespace {

void Colour(const QColor& c) { glColor4f(c.redF(), c.greenF(), c.blueF(), c.alphaF()); }

// The colours carry alpha for the walls' look, but the widget's frame is composed with the
// window as an image: its alpha is made opaque so a wall does not show through in odd colours.
void MakeFrameOpaque() {
  // The clear colour is saved and put back because paintGL's glClear depends on the background set
  // once in initializeGL. With only alpha writable, this clear leaves the drawn colours as they
  // are.
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
}

// Issues vertices only, so the caller must have an open glBegin(GL_QUADS) and must have set the
// colour.
void Quad(const float n[3], const float v[4][3]) {
  glNormal3fv(n);
  for (int i = 0; i < 4; ++i) glVertex3fv(v[i]);
}

}  // namespace

qtTandrelHapticRenderer::qtTandrelHapticRenderer(int device, testapp::BoxSceneState& scene,
                                                 const testapp::ViewState& view, QWidget* parent)
    : QOpenGLWidget(parent), scene(scene), view(view), device(device) {
  setFormat(testapp::LegacyGlFormat(format()));
  timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

qtTandrelHapticRenderer::~qtTandrelHapticRenderer() {
  timer->stop();
  // A non-null quadric shows that initializeGL ran, so markerQuadric and the lists exist too. The
  // three list names are consecutive from boxList, so one call frees them all.
  if (quadric != nullptr) {
    makeCurrent();
    gluDeleteQuadric(quadric);
    gluDeleteQuadric(markerQuadric);
    glDeleteLists(boxList, 3);
    doneCurrent();
  }
}

// trackWalls gates only updateWalls; the redraw starts either way.
void qtTandrelHapticRenderer::activate(bool trackWalls) {
  active = trackWalls;
  timer->start(16);
}

void qtTandrelHapticRenderer::resetWalls() {
  // The update() inside clearWalls still queues one repaint after the timer stops, so the cleared
  // walls get drawn.
  timer->stop();
  clearWalls();
}

void qtTandrelHapticRenderer::clearWalls() {
  // Counts and flags are cleared together because updateWalls works out touched from the counts.
  scene.ResetWalls();
  for (bool& t : touched) t = false;
  passed = false;
  boxListStale = true;  // rebuilt on the next frame, where the context is current
  update();
}

// The new mode shows with the next repaint; nothing is requested here.
void qtTandrelHapticRenderer::setMode(int handle, int cursorMode) {
  device = handle;
  mode = cursorMode;
}

bool qtTandrelHapticRenderer::isRunning() const { return timer->isActive(); }

void qtTandrelHapticRenderer::initializeGL() {
  // Sizes, colours and quadrics must be set before the build calls at the end, since the lists
  // store the values they had when compiled.
  xMin = yMin = zMin = -testapp::kBoxHalfSize;
  xMax = yMax = zMax = testapp::kBoxHalfSize;
  zOffset = 200.0;
  sphereRadius = 2.0;
  markerScale = 1.0;
  cursorColour = QColor(255, 255, 0, 200);
  backgroundColour = QColor::fromCmykF(0.0f, 0.5f, 0.0f, 0.0f).darker(200);
  touchedColour = QColor(100, 255, 100, 200);
  untouchedColour = QColor(200, 200, 200, 100);

  glClearColor(backgroundColour.redF(), backgroundColour.greenF(), backgroundColour.blueF(), 1.0f);
  testapp::EnableSolidDrawing();
  glShadeModel(GL_SMOOTH);
  const GLfloat ambient[] = {0.3f, 0.3f, 0.3f, 1.0f};
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_FALSE);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  const GLfloat diffuse[] = {0.7f, 0.8f, 0.9f, 1.0f};
  const GLfloat direction[] = {0.1f, 0.5f, 1.0f, 0.0f};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_POSITION, direction);
  glEnable(GL_LIGHT0);
  glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
  const GLfloat specular[] = {0.4f, 0.4f, 0.4f, 1.0f};
  glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT, GL_SHININESS, 128.0f);

  quadric = gluNewQuadric();
  gluQuadricNormals(quadric, GLU_SMOOTH);
  markerQuadric = gluNewQuadric();
  gluQuadricNormals(markerQuadric, GLU_SMOOTH);
  // glGenLists returns the first of three consecutive names, from which the other two are derived.
  boxList = glGenLists(3);
  cursorList = boxList + 1;
  arrowsList = boxList + 2;
  buildArrowsList();
  buildBoxList();
  buildCursorList();
}

void qtTandrelHapticRenderer::resizeGL(int width, int height) {
  viewportWidth = width;
  viewportHeight = height;
  testapp::SetUpPerspective(width, height, 40.0, 5.0);
}

// Four arrows laid head to tail, each a cone widening over 60 and a head narrowing over 12. With a
// quarter turn after each, they close into a square of side 72. The list sets no colour and takes
// the caller's.
void qtTandrelHapticRenderer::buildArrowsList() {
  glNewList(arrowsList, GL_COMPILE);
  glPushMatrix();
  for (int i = 0; i < 4; ++i) {
    gluCylinder(quadric, 0.0, 7.0, 60.0, 15, 15);
    glTranslatef(0.0f, 0.0f, 60.0f);
    gluCylinder(quadric, 7.0, 0.0, 12.0, 15, 15);
    glTranslatef(0.0f, 0.0f, 12.0f);
    glRotatef(-90.0f, 0.0f, 1.0f, 0.0f);
  }
  glPopMatrix();
  glEndList();
}

// Needs a current context. The colours are fixed at compile time, so a change in touched shows
// only after a rebuild, which replaces the list under the same name.
void qtTandrelHapticRenderer::buildBoxList() {
  const float zo = static_cast<float>(zOffset);
  // With the walls at +-40 and an offset of 200, the box runs from z = -240 to z = -160 in front
  // of the eye.
  const float z0 = zMin - zo, z1 = zMax - zo;
  const auto wallColour = [&](int wall) { return touched[wall] ? touchedColour : untouchedColour; };
  glNewList(boxList, GL_COMPILE);
  // Saves culling, material and current colour, so that replaying the list leaves none of its
  // changes behind.
  glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT);
  glDisable(GL_CULL_FACE);
  const GLfloat specular[] = {0.1f, 0.1f, 0.1f, 0.5f};
  glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT, GL_SHININESS, 0.1f);
  glBegin(GL_QUADS);
  using W = testapp::BoxSceneState;
  {
    // The normals of the walls point into the box, because the viewer sees their inner sides.
    const float n[3] = {-1, 0, 0};
    const float v[4][3] = {{xMax, yMin, z0}, {xMax, yMax, z0}, {xMax, yMax, z1}, {xMax, yMin, z1}};
    Colour(wallColour(W::kPlusX));
    Quad(n, v);
  }
  {
    const float n[3] = {1, 0, 0};
    const float v[4][3] = {{xMin, yMin, z1}, {xMin, yMax, z1}, {xMin, yMax, z0}, {xMin, yMin, z0}};
    Colour(wallColour(W::kMinusX));
    Quad(n, v);
  }
  {
    const float n[3] = {0, -1, 0};
    const float v[4][3] = {{xMin, yMax, z0}, {xMin, yMax, z1}, {xMax, yMax, z1}, {xMax, yMax, z0}};
    Colour(wallColour(W::kPlusY));
    Quad(n, v);
  }
  {
    const float n[3] = {0, 1, 0};
    const float v[4][3] = {{xMin, yMin, z1}, {xMin, yMin, z0}, {xMax, yMin, z0}, {xMax, yMin, z1}};
    Colour(wallColour(W::kMinusY));
    Quad(n, v);
  }
  {
    const float n[3] = {0, 0, 1};
    const float v[4][3] = {{xMin, yMin, z0}, {xMax, yMin, z0}, {xMax, yMax, z0}, {xMin, yMax, z0}};
    Colour(wallColour(W::kMinusZ));
    Quad(n, v);
  }
  glEnd();
  // The +z wall faces the viewer and is left out; two corner markers show its colour and the
  // +y wall's.
  const double r = sphereRadius * markerScale;
  glPushMatrix();
  glTranslatef(xMin, yMin, zMax - zo);
  Colour(wallColour(W::kPlusZ));
  gluSphere(markerQuadric, r, 8, 8);
  glPopMatrix();
  glPushMatrix();
  glTranslatef(xMax, yMax, zMax - zo);
  Colour(wallColour(W::kPlusY));
  gluSphere(markerQuadric, r, 8, 8);
  glPopMatrix();
  glPopAttrib();
  glEndList();
  boxListStale = false;
}

void qtTandrelHapticRenderer::buildCursorList() {
  glNewList(cursorList, GL_COMPILE);
  // Culling and the materials are set before this list's own glPushAttrib, so it does not undo
  // them; paintGL's push and pop round the call does.
  glEnable(GL_CULL_FACE);
  const GLfloat material[] = {0.7f, 0.8f, 0.9f, 1.0f};
  const GLfloat specular[] = {0.4f, 0.4f, 0.4f, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, material);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 128.0f);
  glPushAttrib(GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
  glDisable(GL_LIGHTING);
  glLineWidth(2.0f);
  glBegin(GL_LINES);
  glColor3f(1, 0, 0);
  glVertex3f(0, 0, 0);
  glVertex3f(15, 0, 0);
  glColor3f(0, 1, 0);
  glVertex3f(0, 0, 0);
  glVertex3f(0, 15, 0);
  glColor3f(0, 0, 1);
  glVertex3f(0, 0, 0);
  glVertex3f(0, 0, 15);
  glEnd();
  glPopAttrib();
  // Comes after glPopAttrib, which brings back the lighting state and the colour from before the
  // axes.
  Colour(cursorColour);
  gluSphere(quadric, sphereRadius, 8, 8);
  glEndList();
}

// Call only from paintGL, where the context is current for the rebuild. With tracking off, touched
// and passed keep their last values.
void qtTandrelHapticRenderer::updateWalls() {
  if (!active) return;
  int32_t counts[6];
  scene.wallCount.CopyTo(counts);
  passed = testapp::UpdateTouchedWalls(counts, touched);
  scene.passed.store(passed, std::memory_order_relaxed);
  buildBoxList();
}

void qtTandrelHapticRenderer::paintGL() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (boxListStale) buildBoxList();
  view.stylusMatrix.CopyTo(stylus);
  if (view.published.load(std::memory_order_acquire) == 0) {
    // Nothing read yet: the cursor stands upright.
    for (int i = 0; i < 16; ++i) stylus[i] = i % 5 == 0 ? 1.0f : 0.0f;
  }
  float cursor[3];
  scene.cursor.CopyTo(cursor);
  // Elements 12 to 14 are the translation of a column-major matrix. The stylus supplies the
  // orientation and scene.cursor the position, moved by the same zOffset as the walls: a cursor at
  // z = 0 lands at -200, midway between -240 and -160.
  stylus[12] = cursor[0];
  stylus[13] = cursor[1];
  stylus[14] = cursor[2] - static_cast<float>(zOffset);
  stylus[15] = 1.0f;

  glMatrixMode(GL_MODELVIEW);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushMatrix();
  glMultMatrixf(stylus);
  Colour(cursorColour);
  glCallList(mode == kArrows ? arrowsList : cursorList);
  glPopMatrix();
  glPopAttrib();

  // Runs before the box list is called, so a wall changes colour in the same frame, and in arrow
  // mode too, where the walls are tracked but not drawn.
  updateWalls();
  if (mode == kSphere) glCallList(boxList);
  // Has to stay last, as later drawing could write alpha below 1 again.
  MakeFrameOpaque();
}
