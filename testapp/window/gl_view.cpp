/*
 * Prepares legacy OpenGL views: the surface format has to be settled before a context is created
 * from it, while the drawing state and the camera need that context current.
 */
#include "window/gl_view.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace testapp {

QSurfaceFormat LegacyGlFormat(QSurfaceFormat format) {
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setDepthBufferSize(24);
  return format;
}

void EnableSolidDrawing() {
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_LIGHTING);
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_NORMALIZE);
}

void SetUpPerspective(int width, int height, double fovY, double eyeZ) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // A height of 0 or less gives aspect 1.0 instead of a division by zero; 800 by 400 gives 2.0.
  gluPerspective(fovY, height > 0 ? static_cast<double>(width) / height : 1.0, 0.1, 1000.5);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(0.0, 0.0, eyeZ, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
}

}  // namespace testapp
