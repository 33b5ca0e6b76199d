// The stand-in server checked with a client that is not ours: FreeTDS's tsql.
// What our client sees is only worth something if the server is right.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "support/standin.h"

using namespace morvane;

namespace {

struct TsqlRun {
    bool started = false;
    int exitCode = -1;
    QString out;
};

TsqlRun tsql(const StandIn& s, const QString& password, const QString& script) {
    TsqlRun r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TDSVER", "7.4");
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("tsql", {"-H", "127.0.0.1", "-p", QString::number(s.port()), "-U", StandIn::kLogin,
                     "-P", password});
    if (!p.waitForStarted(10000)) return r;
    r.started = true;
    p.write(script.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(60000);
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

}  // namespace

class TstStandIn : public QObject {
    Q_OBJECT
    StandIn server_;
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("tsql").isEmpty())
            QSKIP("tsql (freetds-bin) is not installed");
        QVERIFY2(server_.start(), qPrintable(server_.error()));
    }

    void listsDatabasesToTsql() {
        const TsqlRun r = tsql(server_, StandIn::defaultPassword(), "sp_databases\ngo\nexit\n");
        QVERIFY(r.started);
        QVERIFY2(r.out.contains("DATABASE_NAME\tDATABASE_SIZE\tREMARKS"), qPrintable(r.out));
        for (const char* line :
             {"Muhasebe\t1234567\tNULL", "Şirket_Arşiv\t2048\tNULL", "Stok[2024]\t10240\tNULL",
              "Ahmet'in Dükkânı\t5120\tNULL", "Büyük Arşiv\tNULL\tNULL", "(9 rows affected)",
              "(return status = 0)"})
            QVERIFY2(r.out.contains(QString::fromUtf8(line)), line);
    }

    void backsUpForTsql_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("want");
        QTest::addColumn<int>(
            "sets");  // complete backup sets in the file afterwards, -1 none/truncated
        QTest::newRow("brackets")
            << "BACKUP DATABASE [Stok[2024]]] TO DISK = N'%DIR%/Stok[2024]' WITH NOINIT,NOUNLOAD, "
               "Name = N'%DIR%/Stok[2024]',NOSKIP, STATS = 10"
            << "Stok[2024]"
            << QStringList{"Msg 3211", "\"10 percent processed.\"", "\"90 percent processed.\"",
                           "Msg 3014"}
            << 1;
        QTest::newRow("apostrophe")
            << "BACKUP DATABASE [Ahmet'in Dükkânı] TO DISK = '%DIR%/Ahmet''in Dükkânı' WITH STATS "
               "= 50"
            << "Ahmet'in Dükkânı" << QStringList{"\"50 percent processed.\"", "Msg 3014"} << 1;
        QTest::newRow("unknown database")
            << "BACKUP DATABASE Yok TO DISK = '%DIR%/Yok'"
            << "Yok" << QStringList{"Msg 911 (severity 16", "Msg 3013 (severity 16"} << -1;
        QTest::newRow("missing folder")
            << "BACKUP DATABASE [Muhasebe] TO DISK = '%DIR%/yok/Muhasebe'"
            << "yok/Muhasebe" << QStringList{"Msg 3201 (severity 16", "Msg 3013"} << -1;
        QTest::newRow("unclosed quote") << "BACKUP DATABASE [Muhasebe] TO DISK = '%DIR%/x"
                                        << "x" << QStringList{"Msg 105 (severity 15"} << -1;
    }
    void backsUpForTsql() {
        QFETCH(QString, statement);
        QFETCH(QString, file);
        QFETCH(QStringList, want);
        QFETCH(int, sets);
        statement.replace("%DIR%", dir_.path());
        const TsqlRun r = tsql(server_, StandIn::defaultPassword(), statement + "\ngo\nexit\n");
        QVERIFY(r.started);
        for (const QString& w : want) QVERIFY2(r.out.contains(w), qPrintable(w + "\n" + r.out));
        QCOMPARE(StandIn::completeBackupSets(dir_.filePath(file)), sets);
    }

    void refusesAWrongPassword() {
        const TsqlRun r = tsql(server_, "yanlış", "sp_databases\ngo\nexit\n");
        QVERIFY(r.started);
        QVERIFY2(r.out.contains("Login failed for user 'sa'"), qPrintable(r.out));
        QVERIFY(!r.out.contains("DATABASE_NAME"));
        QVERIFY(r.exitCode != 0);
    }
};

QTEST_GUILESS_MAIN(TstStandIn)
#include "tst_standin.moc"
