/*
 * Tests the about and contact dialogs: the texts of named child widgets, window titles and flags,
 * the contact icon, closing by button, and which system-information tool the about dialog starts.
 * Widgets are found by object name through textOf, which falls back to a marker string. The
 * system-information slot swaps PATH for a temporary directory of small shell scripts and replaces
 * the dialog's messageBox hook to catch the fallback message; PATH is put back after each click
 * and again at cleanup.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "dialogs/frmabout.h"
#include "dialogs/frmtemas.h"

using namespace morvane;

namespace {

QString textOf(QWidget* w, const QString& name) {
    // Labels are searched before buttons; a missing name yields a "<no name>" text, so the
    // comparison fails with a readable value instead of a null dereference.
    if (auto* l = w->findChild<QLabel*>(name)) return l->text();
    if (auto* b = w->findChild<QPushButton*>(name)) return b->text();
    return QStringLiteral("<no %1>").arg(name);
}

bool sameIcon(const QIcon& a, const QIcon& b) {
    // A null first icon never matches; otherwise the two are compared as 32x32 rendered images.
    return !a.isNull() && a.pixmap(32, 32).toImage() == b.pixmap(32, 32).toImage();
}

}  // namespace

class TstDialogs : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // systemInformation overwrites PATH, and cleanupTestCase puts this saved value back.
    QByteArray savedPath_;

private slots:
    void initTestCase() {
        // The message-box title expected in systemInformation comes from this application name.
        QApplication::setApplicationName(QStringLiteral("Morvane Backup"));
        savedPath_ = qgetenv("PATH");
    }
    void cleanupTestCase() { qputenv("PATH", savedPath_); }

    void aboutTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("title") << "lblTitle"
                               << "MORVANE YEDEKLEME ÜNİTESİ";
        // The version macro is pasted next to the literal, so the expected text follows the build.
        QTest::newRow("version from the build") << "lblVersion"
                                                << "Versiyon " MORVANE_VERSION_STRING;
        QTest::newRow("description") << "lblDescription"
                                     << "Server Sistemindeki önemli dataların periyodik olarak "
                                        "yedeklerinin alınmasını sağlar. Dosyaları "
                                        "düzenli olarak tarihsel bazda dilediğiniz bir klasör "
                                        "altında arşivleyerek şirketinizin bilgi "
                                        "yönetim güvenliğini sağlamış olursunuz..";
        QTest::newRow("ok") << "cmdOK"
                            << "TAMAM";
        QTest::newRow("system information") << "cmdSysInfo"
                                            << "&Sistem Bilgisi...";
    }
    void aboutTexts() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        FrmAbout w;
        QCOMPARE(w.windowTitle(), QStringLiteral("MORVANE YEDEKLEME ÜNİTESİ HAKKINDA"));
        // The about dialog is modeless and offers neither minimize nor maximize.
        QVERIFY(!w.isModal());
        QVERIFY(!(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(textOf(&w, name), text);
    }

    void contactTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("telephone") << "lblTelBaslik"
                                   << "Tel           :";
        QTest::newRow("e-mail") << "lblEMailBaslik"
                                << "E-Mail      :";
        QTest::newRow("web") << "lblWebBaslik"
                             << "Web        :";
        QTest::newRow("address") << "lblAdresBaslik"
                                 << "Adres       :";
        // The exit button is found by this object name.
        QTest::newRow("exit") << "BtIslem(0)"
                              << "Çıkış";
    }
    void contactTexts() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        FrmTemas w;
        QCOMPARE(w.windowTitle(), QStringLiteral("  BİZİMLE TEMAS KURMAK İÇİN"));
        QCOMPARE(textOf(&w, name), text);
    }

    // The details are examples that reach no one.
    void contactDetailsAreFictitious() {
        FrmTemas w;
        QVERIFY(textOf(&w, "lblTel").contains(QStringLiteral("555")));
        QVERIFY(textOf(&w, "lblEMail").endsWith(QStringLiteral("@example.com")));
        QVERIFY(textOf(&w, "lblWeb").contains(QStringLiteral("example.com")));
        QVERIFY(!textOf(&w, "lblAdres").isEmpty());
    }

    // The contact window's icon is the busy tray icon, and differs from the main icon.
    void contactIconIsTheBusyIcon() {
        FrmTemas w;
        QVERIFY(sameIcon(w.windowIcon(), FrmTemas::icon()));
        QVERIFY(sameIcon(FrmTemas::icon(), QIcon(QStringLiteral(":/morvane/icons/mesgul.png"))));
        QVERIFY(!sameIcon(FrmTemas::icon(), QIcon(QStringLiteral(":/morvane/icons/morvane.png"))));
        // The contact dialog is a tool window.
        QVERIFY(w.windowFlags().testFlag(Qt::Tool));
    }

    void buttonsUnloadTheDialogs_data() {
        QTest::addColumn<bool>("about");
        QTest::newRow("TAMAM") << true;
        QTest::newRow("Çıkış") << false;
    }
    void buttonsUnloadTheDialogs() {
        QFETCH(bool, about);
        // The QPointer turns null once the dialog is deleted, so the test needs the button to
        // destroy the dialog, not just hide it.
        QPointer<QDialog> w = about ? static_cast<QDialog*>(new FrmAbout) : new FrmTemas;
        w->show();
        // The click is sent only after the window is exposed, so it reaches a mapped button.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTest::mouseClick(w->findChild<QPushButton*>(about ? "cmdOK" : "BtIslem(0)"),
                          Qt::LeftButton);
        // QTRY_VERIFY keeps running the event loop until the pointer clears or the default timeout
        // passes.
        QTRY_VERIFY(w.isNull());
    }

    // The first known tool on the PATH starts; with none, the message box.
    void systemInformation_data() {
        QTest::addColumn<QStringList>("onPath");
        QTest::addColumn<QString>("started");
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("one") << QStringList{"hardinfo"} << "hardinfo";
        // kinfocenter wins over hardinfo even though hardinfo is created first, so the preference
        // is the dialog's own order.
        QTest::newRow("preferred first") << QStringList{"hardinfo", "kinfocenter"} << "kinfocenter";
        QTest::newRow("not executable is skipped")
            << QStringList{"-kinfocenter", "gnome-system-monitor"} << "gnome-system-monitor";
    }
    void systemInformation() {
        QFETCH(QStringList, onPath);
        QFETCH(QString, started);
        QTemporaryDir bin;
        const QString marker = bin.filePath(QStringLiteral("ran"));
        for (QString name : onPath) {
            const bool executable = !name.startsWith(QLatin1Char('-'));
            // A leading '-' marks a script written without the owner's execute bit, which the
            // lookup must skip.
            if (!executable) name = name.mid(1);
            QFile f(bin.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Each script writes its own name into the marker file, so the marker shows which one
            // ran.
            f.write("#!/bin/sh\necho " + name.toUtf8() + " > '" + marker.toUtf8() + "'\n");
            f.close();
            if (executable) QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner));
        }
        // PATH then holds only the temporary directory, hiding any real tool installed on the
        // machine.
        qputenv("PATH", QFile::encodeName(bin.path()));
        FrmAbout w;
        QStringList messages;
        // The hook collects the title and text instead of showing a modal box that would block the
        // test.
        w.messageBox = [&](const QString& title, const QString& text) {
            messages << title << text;
        };
        QTest::mouseClick(w.findChild<QPushButton*>("cmdSysInfo"), Qt::LeftButton);
        // PATH is restored right after the click, because the search happens within it; the
        // started script writes the marker later, hence the 20-second wait below.
        qputenv("PATH", savedPath_);
        if (started.isEmpty()) {
            QCOMPARE(messages, (QStringList{"Morvane Backup",
                                            "System Information Is Unavailable At This Time"}));
        } else {
            QVERIFY(messages.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
            QFile m(marker);
            QVERIFY(m.open(QIODevice::ReadOnly));
            // trimmed drops the newline that echo adds.
            QCOMPARE(m.readAll().trimmed(), started.toUtf8());
        }
    }
};

QTEST_MAIN(TstDialogs)
#include "tst_dialogs.moc"
