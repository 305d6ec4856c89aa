// The one conversion between the program's Windows-1252 texts and Qt's
// Unicode strings, used where a text meets a widget. The functions live in
// namespace tw: uic puts every form class in a namespace named Ui, which a
// global function Ui would clash with. Call them as tw::Ui(...), tw::Ansi(...).
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "locale/Locale.h"

namespace tw {
inline QString Ui(std::string_view ansi) { return QString::fromStdString(Cp1252ToUtf8(ansi)); }
inline QString Ui(const char* ansi) { return ansi ? Ui(std::string_view(ansi)) : QString(); }
inline std::string Ansi(const QString& text) { return Utf8ToCp1252(text.toStdString()); }
}  // namespace tw
