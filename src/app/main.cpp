#include <QApplication>
#include <QMessageBox>

#include "platform/autostart.h"
#include "shell/frmanaform.h"
#include "shell/singleinstance.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane Backup"));
    QApplication::setOrganizationName(QStringLiteral("Morvane"));
    QApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION_STRING));
    QApplication::setQuitOnLastWindowClosed(false);

    morvane::SingleInstance instance;
    if (!instance.tryLock()) {
        QMessageBox::critical(nullptr, QStringLiteral("HATA"),
                              QStringLiteral("Programın birden fazla kopyasını çalıştıramazsınız !"));
        return 1;
    }
    morvane::registerAutostartAtFirstStart();

    morvane::FrmAnaform w;
    if (!w.load()) return 2;
    // The window is created minimized: it goes straight to the tray once start-up is done.
    w.finishStartup();
    return app.exec();
}
