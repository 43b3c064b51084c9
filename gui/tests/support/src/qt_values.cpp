/*
 * Prints a QString as UTF-8 between quotes, with inner quotes unescaped.
 */
#include "gui_test/qt_values.h"

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
