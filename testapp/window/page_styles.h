#pragma once
// The looks the pages give an outcome: the background colours as style sheets, and the texts
// of a verdict or a switch.
#include <QString>

namespace testapp {

// Passed, found, switched on.
inline QString GreenStyle() { return QStringLiteral("* { background-color: rgb(0,200,0) }"); }
// Not passed yet, still searching.
inline QString PinkStyle() { return QStringLiteral("* { background-color: rgb(200,150,150) }"); }
// Failed, faulty, switched off.
inline QString RedStyle() { return QStringLiteral("* { background-color: rgb(200,0,0) }"); }

inline QString PassText() { return QStringLiteral("PASS"); }
inline QString FailText() { return QStringLiteral("FAIL"); }
inline QString VerdictText(bool passed) { return passed ? PassText() : FailText(); }
// A verdict that is not in yet.
inline QString NoVerdictText() { return QStringLiteral("NULL"); }

inline QString OnText() { return QStringLiteral("ON"); }
inline QString OffText() { return QStringLiteral("OFF"); }

}  // namespace testapp
