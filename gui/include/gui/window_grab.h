// Grabs of a shown window for tests and screenshots: what a user would see, as an image or PNG.
#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace tandrel::gui {

// The widget as it is drawn now (OpenGL children included), after pending events are processed.
QImage GrabWidget(QWidget* widget);

// Saves GrabWidget(widget) as a PNG file; false when it could not be written.
bool SaveWidgetGrab(QWidget* widget, const QString& path);

}  // namespace tandrel::gui
