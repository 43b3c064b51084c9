#pragma once
// What the 3-D views share: the pipeline they are written for and their projection.
#include <QSurfaceFormat>

namespace testapp {

// The fixed-function pipeline the views are written for, with a depth buffer.
QSurfaceFormat LegacyGlFormat(QSurfaceFormat format);

// Depth-tested, back-face-culled, textured and lit drawing with colours as materials and normals
// kept at unit length, cleared to depth 1.
void EnableSolidDrawing();

// The viewport and a perspective of `fovY` degrees, the eye at (0, 0, eyeZ) looking at the
// origin with y up.
void SetUpPerspective(int width, int height, double fovY, double eyeZ);

}  // namespace testapp
