/*
 * Runs a restore without the window. wantsCommandLine decides from the arguments whether to take
 * this path. runCommandLine parses the options and builds a RestoreRequest from the connection
 * text or the settings, the archive's description, the keys, the target and the hand-off list.
 * Each input problem, and an existing target without --replace, ends it with status 1 before
 * anything reaches the server. CommandLineRestore then chains a stored password, a stored archive
 * passphrase and the RestoreJob inside the Qt event loop. Stages and progress go to stdout and
 * notices and failures to stderr, and the job's result becomes the exit status.
 */
#include "restore/commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <cstdio>

#include "common/paths.h"
#include "log/detaillog.h"
#include "platform/secretinput.h"
#include "platform/serveraccess.h"
#include "restore/archivekey.h"
#include "restore/archives.h"
#include "restore/handoff.h"
#include "restore/restorejob.h"
#include "run/runsettings.h"
#include "settings/credentialstore.h"
#include "settings/passwordkeeper.h"
#include "settings/secretkeeper.h"
#include "settings/settingsstore.h"

namespace morvane {

namespace {

// QCommandLineParser's own words, which no Turkish translation file may be
// there to give (a Windows copy ships none).
class CommandLineTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    // Reporting not empty makes Qt consult this translator even though no file was loaded into it.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* = nullptr,
                      int = -1) const override {
        // Other contexts, and parser texts missing from the table, return an empty string, so Qt
        // goes on to the next translator or the source text.
        if (qstrcmp(context, "QCommandLineParser") != 0) return {};
        static const QHash<QByteArray, QString> texts = {
            {"Usage: %1", QStringLiteral("Kullanım: %1")},
            {"Options:", QStringLiteral("Seçenekler:")},
            {"Arguments:", QStringLiteral("Argümanlar:")},
            {"[options]", QStringLiteral("[seçenekler]")},
            {"Unknown option '%1'.", QStringLiteral("Bilinmeyen seçenek: '%1'.")},
            {"Unknown options: %1.", QStringLiteral("Bilinmeyen seçenekler: %1.")},
            {"Missing value after '%1'.", QStringLiteral("'%1' seçeneğinin değeri eksik.")},
            {"Unexpected value after '%1'.", QStringLiteral("'%1' seçeneği bir değer almaz.")},
            {"Displays help on commandline options.", QStringLiteral("Bu yardımı gösterir.")},
            {"Displays version information.", QStringLiteral("Sürüm bilgisini gösterir.")},
        };
        return texts.value(QByteArray(source));
    }
};

void out(const QString& line) {
    // Flushed after each line so lines reach a pipe or log at once and in order, even though
    // stdout and stderr are buffered separately.
    std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void err(const QString& line) {
    std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Bu yardımı gösterir.")};
    QCommandLineOption archive{
        QStringLiteral("archive"),
        QStringLiteral("Geri yüklenecek arşiv (.z ya da .z.age dosyası). Klasöründeki icerik.txt bu "
                       "arşivi listeliyorsa arşiv önce oradaki SHA-256 değeriyle denetlenir."),
        QStringLiteral("DOSYA")};
    QCommandLineOption database{
        QStringLiteral("database"),
        QStringLiteral("Geri yüklenecek database'in adı. Sunucuda bu adda bir database "
                       "yoksa yedek bu adla, dosyaları da bu ada göre adlandırılarak açılır. "
                       "Varsa (bu ad önce sunucuya sorulur) --replace ile onaylanmadıkça hiçbir "
                       "şey geri yüklenmez."),
        QStringLiteral("AD")};
    QCommandLineOption identity{
        QStringLiteral("identity"),
        QStringLiteral("Şifreli bir arşivi (.z.age) açan gizli anahtar dosyası (--new-key ya da "
                       "age-keygen yazar). Dosyayı yalnızca siz okuyabilmelisiniz; başkalarının da "
                       "okuyabildiği bir dosya kullanılmaz."),
        QStringLiteral("DOSYA")};
    QCommandLineOption passphraseStdin{
        QStringLiteral("passphrase-stdin"),
        QStringLiteral("Şifreli arşivin parolasını standart girdiden okur (uçbirimde yazılan "
                       "görünmez). Parola hiçbir zaman argüman olarak verilmez. Ne bu ne de "
                       "--identity verilirse, kayıtlı arşiv parolası (morvane-backup "
                       "--store-secret arsiv) kullanılır.")};
    QCommandLineOption replace{
        QStringLiteral("replace"),
        QStringLiteral("Var olan bir database'in üzerine yazar (WITH REPLACE). Onay olarak "
                       "--database ile verilen ad burada aynen yeniden yazılır; başka bir ad "
                       "verilirse hiçbir şey yapılmaz."),
        QStringLiteral("AD")};

    // The same options serve parsing and both help texts, so the help always matches what is
    // accepted.
    void addTo(QCommandLineParser& p) const {
        p.setApplicationDescription(QStringLiteral(
            "Morvane Backup arşivinden (.z ya da şifreli .z.age) bir SQL Server database'ini geri yükler.\n"
            "Seçeneksiz başlatıldığında pencereyle çalışır. Bitince çıkış kodu: 0 sunucu geri "
            "yüklemenin başarıyla bittiğini bildirdiyse, 1 başka her durumda (nedeni standart "
            "hata çıkışına yazılır)."));
        // A single dash before a word reads as a long option, so "-archive" works like
        // "--archive".
        p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        p.addOption(help);
        p.addOption(archive);
        p.addOption(database);
        p.addOption(replace);
        p.addOption(identity);
        p.addOption(passphraseStdin);
        p.addPositionalArgument(
            QStringLiteral("bağlantı"),
            QStringLiteral("Ana programın verdiği bağlantı metni: \"Provider=SQLOLEDB.1;Persist "
                           "Security Info=False;User ID=...;pwd=...;Data Source=...;Initial "
                           "Catalog=\". Verilmezse sunucu ve kullanıcı adı ayarlardan, şifre "
                           "anahtar deposundan (ya da özel şifre dosyasından) alınır."),
            QStringLiteral("[bağlantı]"));
    }
};

// One restore from the command line: the connection, the job, the exit status.
class CommandLineRestore : public QObject {
public:
    CommandLineRestore(RestoreRequest request, std::function<CredentialStore*()> makeStore,
                       bool passwordFromStore, bool passphraseFromStore)
        : req_(std::move(request)), makeStore_(std::move(makeStore)) {
        // The archive passphrase is read only when the caller decided it is needed. The passphrase
        // store and the password keeper each get their own store from makeStore_.
        if (passphraseFromStore) {
            secretStore_ = makeStore_();
            secretStore_->setParent(this);
            secrets_ = new SecretKeeper(secretStore_, this);
        }
        if (passwordFromStore) {
            keeper_ = new PasswordKeeper(this);
            keeper_->setStore(makeStore_());
            // The password arrives asynchronously and is written into req_ before run() copies the
            // request into the job.
            connect(keeper_, &PasswordKeeper::arrived, this,
                    [this](const QString& password) { req_.connection.password = password; });
            for (auto said : {&PasswordKeeper::problem, &PasswordKeeper::notStored})
                connect(keeper_, said, this, [](const QString& why) { err(why); });
        }
    }

    void start() {
        if (!keeper_) {
            withPassphrase();
            return;
        }
        keeper_->start();
        // Order is password, then passphrase, then job; each step runs only after the one before
        // it is ready.
        keeper_->whenReady([this] { withPassphrase(); });
    }

    int status() const { return status_; }

private:
    // An encrypted archive given neither an identity nor a passphrase opens
    // with the one kept for the archives, when there is one.
    void withPassphrase() {
        if (!secrets_) {
            run();
            return;
        }
        secrets_->read(SecretKeeper::archivePassphrase(), [this](const SecretKeeper::Found& f) {
            // A refusal is printed but the restore goes on with an empty passphrase when none is
            // kept. The job then reports why the archive does not open.
            if (!f.refusal.isEmpty()) err(f.refusal);
            req_.key.passphrase = f.secret.value_or(QString());
            run();
        });
    }

    void run() {
        job_ = new RestoreJob(req_, this);
        connect(job_, &RestoreJob::stageChanged, this, [](const QString& text) { out(text); });
        connect(job_, &RestoreJob::progressChanged, this, [this](int value) {
            // A line per tenth is enough for a log or a terminal.
            if (value / 10 == shown_ / 10) return;
            shown_ = value;
            out(QStringLiteral("%%1").arg(value));
        });
        connect(job_, &RestoreJob::notice, this, [](const QString& text) { err(text); });
        connect(job_, &RestoreJob::finished, this, [this](bool ok, const QString& reason) {
            if (!ok) err(reason);
            status_ = ok ? 0 : 1;
            // Ends the exec() in runCommandLine. status_ starts at 1, so a loop that ends any
            // other way reports failure.
            QCoreApplication::exit(status_);
        });
        job_->start();
    }

    RestoreRequest req_;
    std::function<CredentialStore*()> makeStore_;
    PasswordKeeper* keeper_ = nullptr;
    CredentialStore* secretStore_ = nullptr;
    SecretKeeper* secrets_ = nullptr;
    QPointer<RestoreJob> job_;
    int shown_ = -10;
    int status_ = 1;
};

}  // namespace

bool wantsCommandLine(const QStringList& arguments) {
    // Argument 0 is the program and is skipped. A lone connection text does not choose the command
    // line; any "--" option, "-h" or "-?" does.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a.startsWith(QLatin1String("--")) || a == QLatin1String("-h") ||
            a == QLatin1String("-?"))
            return true;
    }
    return false;
}

void installTurkishTexts() {
    // Qt's own translation first (dialog buttons, the file dialog), where the
    // system has it; the parser's few words always.
    auto* qt = new QTranslator(QCoreApplication::instance());
    // Qt searches translators newest first. CommandLineTexts, installed last, is asked first and
    // passes every other context on to qtbase_tr. A qtbase_tr that fails to load is deleted rather
    // than installed.
    if (qt->load(QStringLiteral("qtbase_tr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    QCoreApplication::installTranslator(new CommandLineTexts(QCoreApplication::instance()));
}

QString commandLineHelp() {
    QCommandLineParser p;
    Options o;
    o.addTo(p);
    return p.helpText();
}

int runCommandLine(const QStringList& arguments,
                   const std::function<CredentialStore*()>& makeStore) {
    QCommandLineParser p;
    Options o;
    o.addTo(p);
    // A parse error prints the parser's reason (in Turkish through CommandLineTexts) and a pointer
    // to --help.
    if (!p.parse(arguments)) {
        err(p.errorText());
        err(QStringLiteral("Yardım için: MorvaneRestore --help"));
        return 1;
    }
    if (p.isSet(o.help)) {
        out(p.helpText());
        return 0;
    }
    const QStringList positional = p.positionalArguments();
    if (positional.size() > 1) {
        err(QStringLiteral("Bağlantı metni tek bir argüman olmalı; fazladan verilenler: %1")
                .arg(positional.mid(1).join(QLatin1Char(' '))));
        return 1;
    }
    if (!p.isSet(o.archive) || p.value(o.archive).isEmpty()) {
        err(QStringLiteral("Geri yüklenecek arşiv verilmedi (--archive DOSYA)."));
        return 1;
    }
    if (!p.isSet(o.database)) {
        err(QStringLiteral("Geri yüklenecek database'in adı verilmedi (--database AD)."));
        return 1;
    }

    SettingsStore settings;
    RestoreRequest req;
    bool passwordFromStore = false;
    // The password is fetched from the store only when no connection text was given. A given text
    // carries its own password.
    if (!positional.isEmpty()) {
        QString why;
        const auto given = parseConnectionText(positional.first(), &why);
        if (!given) {
            err(why);
            return 1;
        }
        req.connection = *given;
    } else {
        req.connection.server = settings.text(ayarkey::ServerAdi);
        req.connection.user = settings.text(ayarkey::KullaniciAdi);
        passwordFromStore = true;
    }
    // Encrypted and checked as the main program's own connections are.
    applyConnectionSettings(&req.connection);
    // Relative paths are made absolute first, so the archive's folder and its manifest are found.
    req.archive = describeArchive(QFileInfo(p.value(o.archive)).absoluteFilePath());
    // The keys are read before anything else: a key file others can read is
    // refused before the server hears of the restore.
    if (p.isSet(o.identity)) {
        req.key.identityFile = QFileInfo(p.value(o.identity)).absoluteFilePath();
        QString why;
        const auto keys = readIdentityFile(req.key.identityFile, &why);
        if (!keys) {
            err(why + QStringLiteral(" Sunucuya hiçbir şey gönderilmedi."));
            return 1;
        }
        req.key.identities = *keys;
    }
    if (p.isSet(o.passphraseStdin)) {
        const auto typed = platform::readSecretLine(QStringLiteral("Arşiv parolası: "));
        // A passphrase read that fails or comes back empty ends the run before the server is
        // contacted.
        if (!typed || typed->isEmpty()) {
            err(QStringLiteral("Arşivin parolasını standart girdiden verin: --passphrase-stdin "
                               "verildi, ama standart girdi boş. Sunucuya hiçbir şey "
                               "gönderilmedi."));
            return 1;
        }
        req.key.passphrase = *typed;
    }
    // The kept passphrase is used only for an archive that is encrypted by name or manifest and
    // was given neither an identity nor a passphrase.
    const bool passphraseFromStore = req.archive.encrypted && req.key.isEmpty();
    req.target = p.value(o.database);
    req.confirmation = p.value(o.replace);
    QString listProblem;
    // A problem reading the hand-off list is printed but does not stop the restore.
    req.knownDatabases = readHandOffList(handOffFilePath(), nullptr, &listProblem);
    if (!listProblem.isEmpty()) err(listProblem);
    req.serverAccount =
        settings.value(ayarkey::ServisHesabi).value_or(ayarkey::ServisHesabi.defaultValue);
    req.spareFolders = {configuredBackupRoot(), userDataFolder()};
    req.detailLogPath = DetailLog::program().path();

    // Said here in the command line's own words; the job would refuse it too.
    if (RestoreJob::targetKnown(req) && !p.isSet(o.replace)) {
        const QString why =
            QStringLiteral(
                "\"%1\" database'i sunucuda var; üzerine yazmak için --replace \"%1\" "
                "de verin. Sunucuya hiçbir şey gönderilmedi.")
                .arg(req.target);
        DetailLog(req.detailLogPath).append({RestoreJob::textFailed(), why});
        err(why);
        return 1;
    }

    // Lives on the stack for the whole event loop. exec() returns once the job's finished handler
    // calls exit().
    CommandLineRestore restore(req, makeStore, passwordFromStore, passphraseFromStore);
    restore.start();
    QCoreApplication::exec();
    return restore.status();
}

}  // namespace morvane
