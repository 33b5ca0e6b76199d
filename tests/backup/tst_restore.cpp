/*
 * Checks what the restore button hands to the external restore program: how connection values are
 * quoted, the exact bytes of the list file, and that the program gets one argument and finds the
 * list already written. initTestCase installs the program under a folder whose name holds a space,
 * plants an executable named after that path's first word, and tells the program through two
 * environment variables where to record what it got. init clears the recorded messages and both
 * files before each test, and window builds a filled FrmAnaform whose message boxes land in
 * messages_ instead of on screen.
 */
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "common/paths.h"
#include "restore/handoff.h"
#include "shell/frmanaform.h"
#include "support/sandbox.h"

using namespace morvane;
using namespace morvane::testing;

namespace {

// An unopenable or missing file gives an empty array, so it compares equal to an expected empty
// content.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QFile::copy does not overwrite an existing target, so any earlier copy is removed first; the
// copy then gets execute bits for owner, group and others added.
bool copyExecutable(const QString& from, const QString& to) {
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(
               to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

}  // namespace

class TstRestore : public QObject {
    Q_OBJECT
    Sandbox sandbox_;
    // Holds the installed program, the decoy script and the recorded output; all of it goes away
    // with the test object.
    QTemporaryDir dir_;
    QString out_;    // what the stand-in restore program recorded
    QString decoy_;  // what a program at the path's first word would record
    // One entry per message box the window showed, as "title|text"; init empties it.
    QStringList messages_;

    // One top-level tree row per database name, its second column "1". The message-box hook
    // captures this, so the window must not outlive the test object.
    std::unique_ptr<FrmAnaform> window(const QStringList& databases, const QString& server,
                                       const QString& user, const QString& password) {
        auto w = std::make_unique<FrmAnaform>();
        for (const QString& name : databases)
            w->ui().lstTablo->addTopLevelItem(new QTreeWidgetItem({name, "1"}));
        w->ui().txtServer->setText(server);
        w->ui().txtKullanici->setText(user);
        w->ui().txtSifre->setText(password);
        w->menuMessageBox = [this](const QString& title, const QString& text) {
            messages_ << title + QLatin1Char('|') + text;
        };
        return w;
    }

private slots:
    void initTestCase() {
        // The restore program in a folder with a space, and beside it a
        // program named like the path's first word, which must never run.
        QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("Program Files"))));
        // The path holds a space, so anything that splits the command line at spaces would try to
        // run dir_/Program instead.
        const QString restore = dir_.filePath(QStringLiteral("Program Files/MorvaneRestore"));
        QVERIFY(copyExecutable(QStringLiteral(FAKE_RESTORE_PATH), restore));
        // Global setting read by the window when the button is pressed; later tests that change it
        // set it back to this path.
        setRestoreProgram(restore);
        decoy_ = dir_.filePath(QStringLiteral("decoy-ran"));
        // A shell script at the path's first word: if it ever runs it touches decoy_, which
        // restoreProgramGetsOneArgumentAndTheList checks never exists.
        QFile d(dir_.filePath(QStringLiteral("Program")));
        QVERIFY(d.open(QIODevice::WriteOnly));
        d.write("#!/bin/sh\ntouch '" + decoy_.toUtf8() + "'\n");
        d.close();
        QVERIFY(d.setPermissions(d.permissions() | QFile::ExeOwner));
        out_ = dir_.filePath(QStringLiteral("restore-args"));
        // The test later reads this file expecting each argument ended by a NUL, then "\n--\n",
        // then the bytes of the list file named by the second variable.
        qputenv("MORVANE_FAKE_RESTORE_OUT", QFile::encodeName(out_));
        qputenv("MORVANE_FAKE_RESTORE_LIST", QFile::encodeName(handOffFilePath()));
    }

    // Removing both files makes each test's QFile::exists checks see only what that test produced.
    void init() {
        messages_.clear();
        QFile::remove(out_);
        QFile::remove(handOffFilePath());
    }

    // Quoted by the connection-text rules exactly when the value would
    // otherwise end early, lose its spaces or be read as a quoted value.
    void connectionValueQuotes_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "sa"
                               << "sa";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("space inside") << "SUNUCU 2"
                                      << "SUNUCU 2";
        QTest::newRow("parentheses") << "(local)"
                                     << "(local)";
        // A leading space would be lost, so the value is wrapped in double quotes.
        QTest::newRow("leading space") << " x"
                                       << "\" x\"";
        // An unquoted ';' would end the value and start a new key, so the whole value goes in
        // double quotes.
        QTest::newRow("semicolon") << "ab;Initial Catalog=x"
                                   << "\"ab;Initial Catalog=x\"";
        // A double quote inside with no single quote: single quotes wrap it and nothing inside
        // needs doubling.
        QTest::newRow("double quote") << "a\"b"
                                      << "'a\"b'";
        QTest::newRow("single quote") << "a'b"
                                      << "\"a'b\"";
        // Holding both kinds, the value is wrapped in double quotes and its own double quote
        // doubled: a'b"c; becomes "a'b""c;".
        QTest::newRow("both quotes") << "a'b\"c;"
                                     << "\"a'b\"\"c;\"";
    }
    void connectionValueQuotes() {
        QFETCH(QString, value);
        QFETCH(QString, written);
        QCOMPARE(connectionValue(value), written);
    }

    void connectionTextHasItsKeyOrderAndEmptyCatalog() {
        // An empty password still writes its key, as "pwd=;", and the catalog key ends the text
        // with no value.
        QCOMPARE(restoreConnectionText("sa", "", "(local)"),
                 QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;pwd=;"
                                "Data Source=(local);Initial Catalog="));
    }

    void handOffBytes_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QByteArray>("bytes");
        // Each name is quoted and ended by CR LF, in the order given.
        QTest::newRow("three in order")
            << QStringList{"master", "model", "Muhasebe"}
            << QByteArray("\"master\"\r\n\"model\"\r\n\"Muhasebe\"\r\n");
        QTest::newRow("empty list") << QStringList{} << QByteArray();
        // Names are written in the row's one-byte code page, not UTF-8, so each Turkish letter
        // takes one byte.
        QTest::newRow("Windows-1254")
            << QStringList{"Şirket_Arşiv"} << QByteArray("\"\xdeirket_Ar\xfeiv\"\r\n");
    }
    void handOffBytes() {
        QFETCH(QStringList, names);
        QFETCH(QByteArray, bytes);
        // Written anew over a longer earlier list.
        QVERIFY(writeHandOffFile(handOffFilePath(), {"a", "b", "c", "d", "e"}, nullptr));
        QString error;
        // The five-name file written first is longer than any expected result, so equal bytes
        // prove the file was cut to the new content rather than written over in place.
        QVERIFY2(writeHandOffFile(handOffFilePath(), names, &error), qPrintable(error));
        QCOMPARE(readAll(handOffFilePath()), bytes);
    }

    // The program gets exactly one argument, whatever spaces and ';' the
    // values hold, and finds the list already written when it starts.
    void restoreProgramGetsOneArgumentAndTheList() {
        // Server and user hold spaces and the password holds ';' and '"' but no single quote, so
        // only the password is quoted, in single quotes.
        auto w = window({"master", "model", "Muhasebe"}, "SUNUCU 2", "yedek ci", "gizli;pwd=x\"");
        w->cmdGeriYukleClick();
        // The program runs on its own; the test waits up to 20 s for its output file.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out_), 20000);
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
        const QByteArray got = readAll(out_);
        const qsizetype end = got.indexOf("\n--\n");
        QVERIFY(end >= 0);
        QList<QByteArray> args = got.left(end).split('\0');
        // Every argument ends in a NUL, so the last split piece is empty and the count left is the
        // number of arguments.
        QCOMPARE(args.takeLast(), QByteArray());
        QCOMPARE(args.size(), 1);
        QCOMPARE(QString::fromUtf8(args[0]),
                 QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=yedek ci;"
                                "pwd='gizli;pwd=x\"';Data Source=SUNUCU 2;Initial Catalog="));
        // What follows the marker is the list as the program found it at start, proving it was
        // written before launch.
        QCOMPARE(got.mid(end + 4), QByteArray("\"master\"\r\n\"model\"\r\n\"Muhasebe\"\r\n"));
        QVERIFY(!QFile::exists(decoy_));
    }

    void missingProgramOrUnwritableListStartsNothing_data() {
        QTest::addColumn<bool>("programThere");
        QTest::addColumn<QString>("message");
        // Each row names a word the single error message must contain.
        QTest::newRow("no restore program") << false << "bulunamadı";
        QTest::newRow("list cannot be written") << true << "yazılamadı";
    }
    void missingProgramOrUnwritableListStartsNothing() {
        QFETCH(bool, programThere);
        QFETCH(QString, message);
        const QString restore = dir_.filePath(QStringLiteral("Program Files/MorvaneRestore"));
        // A program path that does not exist, for the first row.
        if (!programThere)
            setRestoreProgram(dir_.filePath(QStringLiteral("Program Files/YokBoyle")));
        // A program folder under a plain file cannot hold the list, even for root.
        const QString blocker = dir_.filePath(QStringLiteral("blocker"));
        // A program folder under a plain file cannot be created, so writing the list fails before
        // anything starts.
        if (programThere) {
            QFile b(blocker);
            QVERIFY(b.open(QIODevice::WriteOnly));
            setProgramFolder(blocker + QStringLiteral("/program"));
        }
        auto w = window({"master"}, "(local)", "sa", "");
        w->cmdGeriYukleClick();
        // Settings are put back before any check, since a failing QCOMPARE returns at once and
        // would leave them wrong for later tests.
        setRestoreProgram(restore);
        setProgramFolder(sandbox_.folder());
        QFile::remove(blocker);
        // Exactly one message, titled "HATA", and neither the list nor the program's output
        // exists.
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_[0].startsWith(QStringLiteral("HATA|")), qPrintable(messages_[0]));
        QVERIFY2(messages_[0].contains(message), qPrintable(messages_[0]));
        QVERIFY(!QFile::exists(handOffFilePath()));
        QVERIFY(!QFile::exists(out_));
    }
};

// QTEST_MAIN, not the GUI-less form, because FrmAnaform and its widgets need a QApplication.
QTEST_MAIN(TstRestore)
#include "tst_restore.moc"
