// The one QApplication of a test executable.
#pragma once

#include <QString>
#include <ostream>

namespace configutil::testing {

// Creates the application on first use: on the offscreen platform unless the test run named one
// (GUI tests run with QT_QPA_PLATFORM=xcb and DISPLAY set).
void EnsureApplication();

}  // namespace configutil::testing

// Readable QString and QStringList values in assertion messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
