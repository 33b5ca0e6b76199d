// The age format against the reference tool (Debian's `age`, `age-keygen`):
// what we write it opens, what it writes we open, and nothing that was changed,
// cut or extended after writing authenticates.
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "crypto/age.h"

using namespace morvane;

namespace {

// The fixed seed 42 makes every call with the same n return the same bytes, each in 0..255, so
// output from another process can be compared byte for byte.
QByteArray pattern(qsizetype n) {
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator g(42);
    for (qsizetype i = 0; i < n; ++i) out[i] = char(g.bounded(256));
    return out;
}

// Feeds in uneven pieces, as a compressor hands over its output.
QByteArray encrypt(age::Encryptor& e, const QByteArray& plain) {
    // The header comes out before any payload, so start() must already have succeeded on e.
    QByteArray out = e.header();
    // The seven steps fall just below, at and just above 65536, so pieces end on either side of a
    // chunk boundary; for 65537 bytes the pieces are 1, 7, then min(65535, 65529) = 65529.
    static const qsizetype steps[] = {1, 7, 65535, 65536, 65537, 100000, 3};
    qsizetype at = 0;
    for (int i = 0; at < plain.size(); ++i) {
        const qsizetype n = qMin(steps[i % 7], plain.size() - at);
        // A failed update or finish returns an empty array, which the later decryption or
        // comparison then fails on.
        if (!e.update(plain.constData() + at, n, &out)) return {};
        at += n;
    }
    if (!e.finish(&out)) return {};
    return out;
}

// Fixed 40000-byte pieces never line up with a ciphertext chunk, so the Decryptor has to carry
// partial chunks across calls; an empty cipher skips the loop and leaves the result to finish().
bool decrypt(age::Decryptor& d, const QByteArray& cipher, QByteArray* plain, QString* why) {
    for (qsizetype at = 0; at < cipher.size(); at += 40000)
        if (!d.update(cipher.constData() + at, qMin<qsizetype>(40000, cipher.size() - at), plain, why))
            return false;
    return d.finish(plain, why);
}

struct Run {
    // Holds -1 when the process did not exit normally, so a crash never reads as success.
    int code;
    QByteArray out, err;
};
Run run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    // Closing the write channel right after the input gives the child end-of-file on stdin, which
    // age -r needs before it finishes encrypting.
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

}  // namespace

class TstAge : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // Returns an empty string if the file cannot be opened, else the full path; the QFile closes
    // when it goes out of scope, before the path reaches a child process.
    QString write(const QString& name, const QByteArray& data) {
        QFile f(dir_.filePath(name));
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(data);
        return f.fileName();
    }

private slots:
    void initTestCase() {
        QVERIFY2(!QStandardPaths::findExecutable("age").isEmpty(), "age is missing: tools/deps.sh installs it");
    }

    // Sizes around the 64 KiB chunk, where the last-chunk rule bites.
    void referenceToolOpensWhatWeWrite_data() {
        QTest::addColumn<qsizetype>("size");
        // Rows run from an empty input through 196608 (three whole chunks) to 200001, each row
        // named by its size in decimal.
        for (qsizetype n : {0, 1, 65535, 65536, 65537, 3 * 65536, 200001}) QTest::addRow("%lld", qlonglong(n)) << n;
    }
    void referenceToolOpensWhatWeWrite() {
        QFETCH(qsizetype, size);
        // Removed first so that each data row gets a freshly generated key file, not the one left
        // by an earlier row.
        QFile::remove(dir_.filePath("ref.key"));
        const Run made = run("age-keygen", {"-o", dir_.filePath("ref.key")});
        QCOMPARE(made.code, 0);
        // age-keygen -y prints the public recipient of a key file; trimmed drops the trailing
        // newline.
        const QString recipient = QString::fromLatin1(run("age-keygen", {"-y", dir_.filePath("ref.key")}).out).trimmed();
        QString why;
        // Two recipients: the reference tool's key and one of ours; either opens it.
        const auto ours = age::newKeyPair(&why);
        QVERIFY2(ours, qPrintable(why));
        // The two recipients go in as one comma-separated text, so this also checks that
        // parseRecipients splits it into exactly two.
        const auto recipients = age::parseRecipients(recipient + ", " + ours->recipient(), &why);
        QVERIFY2(recipients && recipients->size() == 2, qPrintable(why));
        const QByteArray plain = pattern(size);
        age::Encryptor e;
        QVERIFY2(e.start(*recipients, &why), qPrintable(why));
        const QByteArray cipher = encrypt(e, plain);
        const QString file = write("ours.age", cipher);
        const Run ref = run("age", {"-d", "-i", dir_.filePath("ref.key"), file});
        QVERIFY2(ref.code == 0, ref.err.constData());
        QVERIFY(ref.out == plain);
        // Our own identity file, read by the reference tool.
        const QString ourKey = write("ours.key", age::identityFileText(*ours, QDateTime::currentDateTimeUtc()));
        const Run withOurs = run("age", {"-d", "-i", ourKey, file});
        QVERIFY2(withOurs.code == 0 && withOurs.out == plain, withOurs.err.constData());
        // And the read-back with the file key the run keeps in memory.
        QByteArray back;
        // The Encryptor's file key opens the payload without any identity, which separates payload
        // handling from recipient handling.
        auto d = age::Decryptor::withFileKey(e.fileKey());
        QVERIFY2(decrypt(*d, cipher, &back, &why), qPrintable(why));
        QVERIFY(back == plain);
    }

    void weOpenWhatTheReferenceToolWrites() {
        QString why;
        const auto ours = age::newKeyPair(&why);
        QVERIFY(ours);
        QVERIFY(ours->recipient().startsWith("age1"));
        QVERIFY(ours->identity().startsWith("AGE-SECRET-KEY-1"));
        // The reference tool derives the same public key from our identity.
        const QString key = write("k2.key", age::identityFileText(*ours, QDateTime::currentDateTimeUtc()));
        // The reference tool derives the same public key from our identity file, so the two key
        // encodings agree.
        QCOMPARE(QString::fromLatin1(run("age-keygen", {"-y", key}).out).trimmed(), ours->recipient());
        // 3 * 65536 + 5 = 196613 bytes: three full chunks and a 5-byte last one.
        const QByteArray plain = pattern(3 * 65536 + 5);
        // The plaintext goes to age on stdin and the ciphertext comes back on stdout.
        const Run enc = run("age", {"-r", ours->recipient()}, plain);
        QCOMPARE(enc.code, 0);
        // Read back from the file as age-keygen would have written it.
        const auto ids = age::parseIdentityFile(QByteArray("# a comment\n\n") + ours->identity().toLatin1() + "\n", &why);
        QVERIFY2(ids, qPrintable(why));
        QByteArray back;
        auto d = age::Decryptor::withIdentities(*ids);
        QVERIFY2(decrypt(*d, enc.out, &back, &why), qPrintable(why));
        QVERIFY(back == plain);
        // One recipient was given, so the header holds exactly one stanza, of type X25519.
        QCOMPARE(d->stanzaTypes(), QStringList{"X25519"});
        // A stranger's key opens nothing.
        const auto other = age::newKeyPair(&why);
        auto wrong = age::Decryptor::withIdentities({*other});
        QByteArray none;
        QVERIFY(!decrypt(*wrong, enc.out, &none, &why));
        // On failure nothing is appended to the output.
        QVERIFY(none.isEmpty());
        QVERIFY(why.contains(QString::fromUtf8("anahtar")));
    }

    // A passphrase (scrypt) file: the reference tool asks for it on a terminal.
    void passphraseFilesOpenBothWays() {
        QString why;
        age::Recipient r;
        r.passphrase = QString::fromUtf8("Çok gizli parola ğüşiöç");
        // The scrypt cost is 2^10, which keeps this test fast.
        r.workFactor = 10;  // the format lets the writer choose; the reader's limit is 22
        // 70000 bytes is one full chunk plus 4464.
        const QByteArray plain = pattern(70000);
        age::Encryptor e;
        QVERIFY2(e.start({r}, &why), qPrintable(why));
        const QByteArray cipher = encrypt(e, plain);
        QByteArray back;
        auto d = age::Decryptor::withPassphrase(r.passphrase);
        QVERIFY2(decrypt(*d, cipher, &back, &why), qPrintable(why));
        QVERIFY(back == plain);
        auto wrong = age::Decryptor::withPassphrase("yanlış");
        QByteArray none;
        QVERIFY(!decrypt(*wrong, cipher, &none, &why));
        // The reference tool, given the passphrase on a pseudo-terminal.
        const QString file = write("pass.age", cipher);
        const QString out = dir_.filePath("pass.out");
        // age reads a passphrase only from a terminal, so the script runs it under a
        // pseudo-terminal, waits for the prompt (matched without its first letter, so either case
        // passes), types the passphrase, drains the output until end-of-file or an OSError, and
        // exits with age's own exit code; argv 1 to 3 are the input, the output path and the
        // passphrase.
        const Run ref = run("python3", {"-c", R"(
import os, pty, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execvp("age", ["age", "-d", "-o", sys.argv[2], sys.argv[1]])
buf = b""
while b"assphrase" not in buf:
    buf += os.read(fd, 1024)
os.write(fd, sys.argv[3].encode() + b"\n")
try:
    while os.read(fd, 1024): pass
except OSError: pass
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)", file, out, r.passphrase});
        QVERIFY2(ref.code == 0, ref.out.constData());
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == plain);
        // A passphrase is its file's only recipient.
        age::Encryptor both;
        // A passphrase combined with an X25519 recipient is refused at start().
        QVERIFY(!both.start({r, *age::parseRecipient(age::newKeyPair(&why)->recipient(), &why)}, &why));
        // An empty passphrase (one never filled in) locks nothing: refused.
        age::Encryptor empty;
        // A default Recipient has an empty passphrase.
        QVERIFY(!empty.start({age::Recipient{}}, &why));
        QVERIFY2(why.contains("parola"), qPrintable(why));
    }

    // Every change after writing is caught, wherever it is.
    void changedCutOrExtendedFilesDoNotAuthenticate_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("a header byte") << "header";
        QTest::newRow("the header MAC") << "mac";
        QTest::newRow("a payload byte") << "payload";
        QTest::newRow("cut at a chunk's end") << "cut-chunk";
        QTest::newRow("cut mid-chunk") << "cut-mid";
        QTest::newRow("a byte appended") << "append";
        QTest::newRow("two files' chunks swapped") << "swap";
    }
    void changedCutOrExtendedFilesDoNotAuthenticate() {
        QFETCH(QString, change);
        QString why;
        const auto key = age::newKeyPair(&why);
        age::Recipient r = *age::parseRecipient(key->recipient(), &why);
        const QByteArray plain = pattern(3 * 65536 + 100);
        age::Encryptor e;
        QVERIFY(e.start({r}, &why));
        QByteArray c = encrypt(e, plain);
        // The header's length is where the payload begins; one ciphertext chunk is a plaintext
        // chunk plus its tag.
        const qsizetype payload = e.header().size();
        const qsizetype chunk = age::kChunkSize + age::kTagSize;
        // Flipping the low bit of byte 30 changes the header text itself.
        if (change == "header") c[30] = char(c[30] ^ 1);
        // The ternary makes sure the new byte differs from the old one, whatever it was.
        if (change == "mac") c[payload - 17] = c[payload - 17] == 'A' ? 'B' : 'A';
        // Flipping the top bit of byte 10 of the second chunk changes ciphertext that lies past a
        // chunk that still authenticates.
        if (change == "payload") c[payload + chunk + 10] = char(c[payload + chunk + 10] ^ 0x80);
        // The plaintext fills four chunks, so cutting after two leaves a file that ends on a
        // boundary but whose last chunk was not written as the final one.
        if (change == "cut-chunk") c.truncate(payload + 2 * chunk);
        // The last chunk is 100 + 16 = 116 bytes, so 66 of them remain.
        if (change == "cut-mid") c.truncate(c.size() - 50);
        if (change == "append") c.append('x');
        // Swapping the first two chunks keeps every chunk intact, so only position binding can
        // reject the file.
        if (change == "swap") {
            const QByteArray first = c.mid(payload, chunk);
            c.replace(payload, chunk, c.mid(payload + chunk, chunk));
            c.replace(payload + chunk, chunk, first);
        }
        // Both opening paths must refuse: by identity and by the file key kept in memory.
        for (bool reference : {false, true}) {
            QByteArray back;
            auto d = reference ? age::Decryptor::withIdentities({*key}) : age::Decryptor::withFileKey(e.fileKey());
            QVERIFY2(!decrypt(*d, c, &back, &why), qPrintable(change));
            QVERIFY(!why.isEmpty());
        }
        // The reference tool agrees.
        const QString k = write("t.key", age::identityFileText(*key, QDateTime::currentDateTimeUtc()));
        QVERIFY(run("age", {"-d", "-i", k, write("t.age", c)}).code != 0);
    }

    void recipientsAreCheckedWhenRead_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("age-keygen's") << "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p" << true;
        // Changing only the final character breaks the checksum.
        QTest::newRow("one letter changed") << "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8q" << false;
        QTest::newRow("upper case") << "AGE1QL3Z7HJY54PW3HYWW5AYYFG7ZQGVC7W3J2ELW8ZMRJ2KG5SFN9AQMCAC8P" << true;
        // A mix of cases is refused while all-upper and all-lower forms of the same text pass.
        QTest::newRow("mixed case") << "Age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p" << false;
        QTest::newRow("a secret key") << "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX" << false;
        QTest::newRow("an ssh key") << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" << false;
        QTest::newRow("empty") << "" << false;
    }
    void recipientsAreCheckedWhenRead() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QString why;
        QCOMPARE(bool(age::parseRecipient(text, &why)), valid);
        // Every refusal carries a reason containing this word.
        if (!valid) QVERIFY(why.contains(QString::fromUtf8("alıcısı")));
    }
};

QTEST_GUILESS_MAIN(TstAge)
#include "tst_age.moc"
