// The arm view and the box scenes, and the Box Test page's force bars and verdict.
#include <QVBoxLayout>

#include "src/view_model.h"
#include "window/page_styles.h"
#include "window/qt_tandrel_draw.h"
#include "window/qt_tandrel_haptic_renderer.h"
#include "window/qt_tandrel_test.h"

namespace {

// A view fills the form's place for it.
template <typename View>
View* PlaceView(QWidget* place, View* view) {
  // Constructing the layout on the place installs it there, and adding the view makes the place
  // its parent. Qt then deletes the view with the place; the returned pointer is only borrowed.
  auto* layout = new QVBoxLayout(place);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  return view;
}

}  // namespace

void qtTandrelTest::createArmView() {
  // Built with -1, the handle value for no open device; updateTandrelGraphic passes the real
  // handle later.
  armView = PlaceView(ui.glDrawWidget1, new qtTandrelDraw(-1, servo.snapshot, servo.view));
}

void qtTandrelTest::createRenderers() {
  boxRenderer = PlaceView(ui.boxTest_glWin, new qtTandrelHapticRenderer(-1, servo.boxScene, servo.view));
  passivityRenderer =
      PlaceView(ui.passivity_widget, new qtTandrelHapticRenderer(-1, servo.passivityScene, servo.view));
  filtersRenderer =
      PlaceView(ui.filters_render, new qtTandrelHapticRenderer(-1, servo.filtersScene, servo.view));
}

void qtTandrelTest::updateTandrelGraphic() {
  // An exact match on the model text, so the identity must be filled in before this call.
  armView->setTwoButtonStylus(identity.model == QLatin1String("TANDREL Corvo"));
  armView->setDevice(deviceHandle);
}

void qtTandrelTest::forceProgressUpdate() {
  const float maxForce = servo.view.nominalMaxForce.load(std::memory_order_relaxed);
  QProgressBar* bars[3] = {ui.xForceBar, ui.yForceBar, ui.zForceBar};
  QLabel* labels[3] = {ui.x_force, ui.y_force, ui.z_force};
  for (int i = 0; i < 3; ++i) {
    // Read once per axis, so the bar and its label show the same force even if the servo callback
    // changes it meanwhile. The label has two significant digits: 1.234 shows as 1.2.
    const float f = servo.boxForce.Get(i);
    bars[i]->setValue(testapp::ForceBarValue(f, maxForce));
    labels[i]->setText(QString::number(f, 'g', 2));
  }
  if (boxRenderer->boxPassed()) {
    ui.boxTest_status->setText(testapp::PassText());
    ui.boxTest_status->setStyleSheet(testapp::GreenStyle());
    // Rewritten on each call: the recorded pass falls back to 0 as soon as boxPassed() no longer
    // holds.
    results->boxTestPassed = 1;
  } else {
    ui.boxTest_status->setText(QString());
    ui.boxTest_status->setStyleSheet(testapp::PinkStyle());
    results->boxTestPassed = 0;
  }
}

void qtTandrelTest::attachBoxView() {
  // The handle and the sphere mode are set before the view is activated, so it starts on the
  // device open now.
  boxRenderer->setMode(deviceHandle, qtTandrelHapticRenderer::kSphere);
  boxRenderer->activate(manufacturingMode);
}

void qtTandrelTest::detachBoxView() {
  if (boxRenderer->isRunning()) boxRenderer->resetWalls();
}
