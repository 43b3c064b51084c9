/*
 * Renders a widget to an image, or on to a PNG file.
 */
#include <QCoreApplication>
#include <QWidget>

#include "gui/window_grab.h"

namespace tandrel::gui {

QImage GrabWidget(QWidget* widget) {
  // Pending events run first, so their changes show in the image.
  QCoreApplication::processEvents();
  return widget->grab().toImage();
}

bool SaveWidgetGrab(QWidget* widget, const QString& path) { return GrabWidget(widget).save(path, "PNG"); }

}  // namespace tandrel::gui
