#pragma once

#include <QLocale>

class QCoreApplication;

namespace morvane {

// The program's own texts are Turkish; Qt's (the message boxes' buttons, the
// file dialogs, the context menus of text boxes and spin boxes) come from
// Qt's Turkish translation, qtbase_tr.qm, in Qt's translations folder or in
// a "translations" folder beside the executable (a copy unpacked on Windows).
// False when it is found nowhere (the detail log says so): Qt's texts then
// stay English.
bool installTurkish(QCoreApplication& app);

// Dates, month and day names (the calendar of the date picker) in Turkish,
// whatever language the desktop speaks.
inline QLocale turkishLocale() { return QLocale(QLocale::Turkish, QLocale::Turkey); }

}  // namespace morvane
