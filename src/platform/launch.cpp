#include "platform/launch.h"

#include <QProcess>

namespace morvane::platform {

bool startWithRawArgument(const QString& program, const QString& argument,
                          const QString& workingFolder, QString* error) {
    QProcess p;
    p.setProgram(program);
#ifdef Q_OS_WIN
    // Quoting it as an argv element would hand the program the quotes too.
    p.setNativeArguments(argument);
#else
    p.setArguments({argument});
#endif
    p.setWorkingDirectory(workingFolder);
    if (p.startDetached()) return true;
    if (error) *error = p.errorString();
    return false;
}

}  // namespace morvane::platform
