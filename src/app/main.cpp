#include <QApplication>
#include <QMessageBox>

#include "cli/commandline.h"
#include "common/background.h"
#include "common/paths.h"
#include "platform/autostart.h"
#include "shell/frmanaform.h"
#include "shell/singleinstance.h"
#include "shell/turkish.h"

namespace {

int runWindow(int argc, char* argv[]) {
    // Before the application object: what runs while it is made needs the names.
    morvane::setProgramIdentity();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Before the first box: Qt's buttons say "Tamam", not "OK".
    morvane::installTurkish(app);

    morvane::SingleInstance instance;
    if (!instance.tryLock()) {
        // The copy started at log-in waits in the tray, where a user who
        // starts the program from the menu may not look: it shows its window,
        // and the box says why no second one opens, over that window.
        instance.askRunningCopyToShow();
        QMessageBox box(QMessageBox::Critical, QStringLiteral("HATA"),
                        QStringLiteral("Programın birden fazla kopyasını çalıştıramazsınız !"),
                        QMessageBox::Ok);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
        return 1;
    }
    morvane::registerAutostartAtFirstStart();

    morvane::FrmAnaform w;
    QObject::connect(&instance, &morvane::SingleInstance::showRequested, &w,
                     &morvane::FrmAnaform::bringForward);
    QObject::connect(&w, &morvane::FrmAnaform::cameForward, &instance,
                     &morvane::SingleInstance::answerShown);
    if (!w.load()) return 2;
    // The window is created minimized: it goes straight to the tray once start-up is done.
    w.finishStartup();
    return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    // Decided before any application object exists: a command needs no display.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const int status = morvane::cli::startsWindow(args) ? runWindow(argc, argv)
                                                        : morvane::cli::runCommandLine(argc, argv);
    // A run cancelled by the exit (the window closed, the service stopped)
    // may have left a driver call finishing its cancel: it ends before the
    // libraries it is in are torn down.
    morvane::BackgroundTask::waitForThreads(2000);
    return status;
}
