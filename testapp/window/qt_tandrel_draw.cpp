/*
 * Draws a solid arm with fixed-function OpenGL, repainted by a 33 ms timer that runs from
 * construction. Each frame with a device first copies the published buttons and angles into
 * members, then carries one modelview matrix from the base plate out to the stylus, placing each
 * part relative to where the previous one left the origin. drawCylinder leaves that matrix moved
 * and turned while drawBox leaves it alone, so the order of calls in paintGL is part of the
 * geometry.
 */
#include "window/qt_tandrel_draw.h"

#include <QTimer>

#include <GL/gl.h>
#include <GL/glu.h>

#include "src/device_snapshot.h"
#include "src/view_model.h"
#include "src/view_state.h"
#include "window/gl_view.h"

qtTandrelDraw::qtTandrelDraw(int device, const testapp::DeviceSnapshot& snapshot,
                             const testapp::ViewState& view, QWidget* parent)
    : QOpenGLWidget(parent), snapshot(snapshot), view(view), device(device) {
  // Must come before Qt creates the widget's context, since a format set later does not change
  // that context.
  setFormat(testapp::LegacyGlFormat(format()));
  timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  timer->start(33);
}

qtTandrelDraw::~qtTandrelDraw() {
  timer->stop();
  // Still null if initializeGL never ran, in which case there is no quadric to free.
  if (quadric != nullptr) {
    makeCurrent();
    gluDeleteQuadric(quadric);
    doneCurrent();
  }
}

void qtTandrelDraw::initializeGL() {
  const QColor grey(Qt::gray);
  glClearColor(grey.redF(), grey.greenF(), grey.blueF(), 1.0f);
  glDepthFunc(GL_LEQUAL);
  testapp::EnableSolidDrawing();
  glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
  glShadeModel(GL_SMOOTH);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  const GLfloat ambient[] = {0.3f, 0.3f, 0.3f, 1.0f};
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  const GLfloat diffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
  const GLfloat direction[] = {0.0f, -0.4f, 1.0f, 0.0f};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  // The fourth component 0 makes this a direction, not a point. GL transforms it by the modelview
  // matrix current at this call, so the arm's later rotations do not turn the light.
  glLightfv(GL_LIGHT0, GL_POSITION, direction);
  glEnable(GL_LIGHT0);
  const GLfloat specular[] = {1.0f, 1.0f, 1.0f, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 128.0f);
  quadric = gluNewQuadric();
  gluQuadricNormals(quadric, GLU_SMOOTH);
}

void qtTandrelDraw::resizeGL(int width, int height) {
  viewportWidth = width;
  viewportHeight = height;
  testapp::SetUpPerspective(width, height, 45.0, 120.0);
}

// Without a gimbal the button fields keep their last values, so test hasGimbal before using them.
// The relaxed loads set no order between the values: one must not be taken as proof that another
// is up to date.
void qtTandrelDraw::readDeviceState() {
  hasGimbal = view.hasGimbal.load(std::memory_order_relaxed) != 0;
  if (hasGimbal) {
    button1 = snapshot.button0.load(std::memory_order_relaxed);
    button2 = twoButtonStylus ? snapshot.button1.load(std::memory_order_relaxed) : kNoSecondButton;
    inkwell = snapshot.inkwell.load(std::memory_order_relaxed);
  }
  float base[3];
  float gimbal[3];
  view.baseAngles.CopyTo(base);
  view.gimbalAngles.CopyTo(gimbal);  // the last read where there is no gimbal
  testapp::ArmDrawAngles(base, gimbal, angles);
}

void qtTandrelDraw::paintGL() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Without a device only the cleared background shows. Returning before glPushMatrix keeps the
  // matrix stack balanced.
  if (device < 0) return;
  readDeviceState();
  const testapp::Rgb tint = testapp::ArmTint(hasGimbal, button1, button2);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glColor3f(tint.r, tint.g, tint.b);
  // Base plate and turntable.
  glTranslatef(0.0f, -15.0f, 0.0f);
  drawBox(40.0f, 5.0f, 50.0f);
  glTranslatef(0.0f, 4.0f, 0.0f);
  // Centred at y = -15 + 4 = -11, it leaves the origin on its lower face at y = -15 with local z
  // pointing down, so the next step of -23 in z climbs to y = 8.
  drawCylinder(15.0f, 8.0f);
  // First joint.
  glTranslatef(0.0f, 0.0f, -23.0f);
  glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
  // Local z is vertical here, so this angle swings the whole arm round the base.
  glRotatef(angles[0], 0.0f, 0.0f, 1.0f);
  drawCylinder(15.0f, 13.0f);
  // Upper arm.
  glRotatef(angles[1], 0.0f, 0.0f, 1.0f);
  // 17 is half the arm's length of 34, so the box starts at the joint axis; -6.5 goes back from
  // the joint's end face to the middle of its length of 13.
  glTranslatef(17.0f, 0.0f, -6.5f);
  glRotatef(-90.0f, 0.0f, 1.0f, 0.0f);
  glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
  drawBox(34.0f, 4.0f, 9.0f);
  // Elbow and forearm.
  glTranslatef(0.0f, 0.0f, -17.0f);
  drawCylinder(5.0f, 6.0f);
  glRotatef(angles[2], 0.0f, 0.0f, 1.0f);
  // The same pattern as the upper arm: half of the forearm's 34, and back half of the elbow's 6.
  glTranslatef(17.0f, 0.0f, -3.0f);
  glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
  drawCylinder(1.5f, 34.0f);
  // Gimbal and stylus with its button markers.
  glRotatef(angles[3], 0.0f, 0.0f, 1.0f);
  glRotatef(angles[4], 0.0f, 1.0f, 0.0f);
  glRotatef(angles[5], 1.0f, 0.0f, 0.0f);
  if (hasGimbal) {
    glTranslatef(-7.5f, 0.0f, 0.0f);
    glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
    drawCylinder(1.3f, 15.0f);
    glPushMatrix();
    // A value of 0 centres the 2 unit cube on the stylus surface at -1.3, standing out by 1; a
    // value of 1 moves it to -0.3, its outer face level with the surface.
    glTranslatef(0.0f, static_cast<float>(button1) - 1.3f, -5.0f);
    drawBox(2.0f, 2.0f, 2.0f);
    glPopMatrix();
    if (button2 != kNoSecondButton) {
      glPushMatrix();
      glTranslatef(0.0f, static_cast<float>(button2) - 1.3f, -8.0f);
      drawBox(2.0f, 2.0f, 2.0f);
      glPopMatrix();
    }
  }
  glPopMatrix();
}

void qtTandrelDraw::drawBox(float a, float b, float c) {
  // c long in x, b in y, a in z, centred on the current origin.
  const float x = c / 2.0f, y = b / 2.0f, z = a / 2.0f;
  struct Face {
    float n[3];
    float v[4][3];
  };
  // Corners run counter-clockwise seen from outside, matching each normal; keep that order if a
  // face changes.
  const Face faces[6] = {
      {{0, 0, 1}, {{-x, -y, z}, {x, -y, z}, {x, y, z}, {-x, y, z}}},
      {{0, 0, -1}, {{x, -y, -z}, {-x, -y, -z}, {-x, y, -z}, {x, y, -z}}},
      {{1, 0, 0}, {{x, -y, z}, {x, -y, -z}, {x, y, -z}, {x, y, z}}},
      {{-1, 0, 0}, {{-x, -y, -z}, {-x, -y, z}, {-x, y, z}, {-x, y, -z}}},
      {{0, 1, 0}, {{-x, y, z}, {x, y, z}, {x, y, -z}, {-x, y, -z}}},
      {{0, -1, 0}, {{-x, -y, -z}, {x, -y, -z}, {x, -y, z}, {-x, -y, z}}},
  };
  glBegin(GL_TRIANGLES);
  for (const Face& f : faces) {
    glNormal3fv(f.n);
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i : order) glVertex3fv(f.v[i]);
  }
  glEnd();
}

// Draws a capped cylinder centred on the current origin along local y. It does not restore the
// matrix: the origin ends on the cap at y = -length / 2 with local z pointing out of it, and
// paintGL builds the next part from there.
void qtTandrelDraw::drawCylinder(float radius, float length) {
  glTranslatef(0.0f, length / 2.0f, 0.0f);
  glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
  gluCylinder(quadric, radius, radius, length, 24, 24);
  glPushMatrix();
  // A GLU disk faces +z, which at this end points into the cylinder, so it is turned round to face
  // outwards. The other cap needs no turn.
  glRotatef(180.0f, 1.0f, 0.0f, 0.0f);
  gluDisk(quadric, 0.0, radius, 24, 24);
  glPopMatrix();
  glTranslatef(0.0f, 0.0f, length);
  gluDisk(quadric, 0.0, radius, 24, 24);
}
