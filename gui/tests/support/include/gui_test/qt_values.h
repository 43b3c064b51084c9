#pragma once
// Readable QString values in assertion messages: the text in quotes, not a list of QChar bytes.
// A QStringList prints as GoogleTest prints any container, each element so.
#include <QString>
#include <ostream>

// Found by argument-dependent lookup, so in the namespace of QString.
void PrintTo(const QString& text, std::ostream* os);
