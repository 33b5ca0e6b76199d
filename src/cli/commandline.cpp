/*
 * Turns the program's arguments into one command and runs it without a window. startsWindow first
 * decides whether the arguments belong to the tray program at all. Otherwise runCommandLine sets
 * the program identity, builds a QCoreApplication and hands its arguments to parseCommandLine,
 * which fills a ParsedCommandLine or returns a Usage result with a Turkish reason. Help, version
 * and usage errors are answered before Qt's messages are routed, and every other command goes to
 * its own function, whose return value is the exit status.
 */
#include "cli/commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include "cli/commands.h"
#include "cli/newkey.h"
#include "cli/output.h"
#include "cli/storesecret.h"
#include "common/paths.h"
#include "settings/secretkeeper.h"

namespace morvane::cli {

namespace {

// Option names without dashes; the same strings serve addOption, isSet and the "--" prefixed names
// shown in messages.
const QString kRunBackup = QStringLiteral("run-backup");
const QString kStatus = QStringLiteral("status");
const QString kJson = QStringLiteral("json");
const QString kVerify = QStringLiteral("verify-archives");
const QString kScheduler = QStringLiteral("scheduler");
const QString kNewKey = QStringLiteral("new-key");
const QString kDatabase = QStringLiteral("database");
const QString kAllDatabases = QStringLiteral("all-databases");
const QString kStoreSecret = QStringLiteral("store-secret");

QString programName() {
    return QStringLiteral("morvane-backup");
}

// The usage text for --store-secret, given both when its value is missing and when the name is not
// one SecretKeeper knows.
QString storeSecretUsage() {
    return QStringLiteral("--store-secret saklanacak bilginin adını ister: --store-secret %1 (bilinen "
                          "adlar: %2). Gizli bilginin kendisi standart girdiden okunur.")
        .arg(SecretKeeper::archivePassphrase(), SecretKeeper::knownNames().join(QStringLiteral(", ")));
}

}  // namespace

// Walks the list left to right and fails on the first argument that is not a dash option Qt takes.
// For example, {} and {"-session", "abc"} give true. {"--run-backup"} gives false, and so does
// {"-session"} alone, because a value option with nothing after it falls through to false.
bool startsWindow(const QStringList& args) {
    // What QGuiApplication and QApplication remove from the arguments themselves.
    static const QStringList withValue = {
        "platform", "platformpluginpath", "platformtheme", "plugin",       "session",
        "style",    "stylesheet",         "display",       "geometry",     "name",
        "title",    "qwindowgeometry",    "qwindowtitle",  "qwindowicon",  "qwindowstate"};
    static const QStringList flags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString a = args[i];
        // A double dash is cut to one, so "--style" and "-style" both reach the lookup as "style";
        // an argument without a leading dash ends the check as false.
        if (a.startsWith(QLatin1String("--"))) a.remove(0, 1);
        if (!a.startsWith(QLatin1Char('-'))) return false;
        a.remove(0, 1);
        if (flags.contains(a)) continue;
        // The value is skipped unseen, whatever it holds.
        if (withValue.contains(a) && i + 1 < args.size()) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser p;
    p.addOption({kRunBackup, QString()});
    p.addOption({kStatus, QString()});
    p.addOption({kJson, QString()});
    p.addOption({kVerify, QString()});
    p.addOption({kScheduler, QString()});
    p.addOption({kNewKey, QString(), QStringLiteral("dosya")});
    p.addOption({kDatabase, QString(), QStringLiteral("ad")});
    p.addOption({kAllDatabases, QString()});
    p.addOption({kStoreSecret, QString(), QStringLiteral("ad")});
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    p.addOption({{QStringLiteral("v"), QStringLiteral("version")}, QString()});

    ParsedCommandLine r;
    // Sets r to Usage with the reason and returns a copy, so each error path is a single return.
    auto usage = [&r](const QString& why) {
        r.command = Command::Usage;
        r.error = why;
        return r;
    };
    if (!p.parse(arguments)) {
        const QStringList unknown = p.unknownOptionNames();
        if (!unknown.isEmpty()) {
            QStringList shown;
            // Example: unknown names "x" and "foo" are shown as "-x, --foo".
            for (const QString& u : unknown)
                shown << (u.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + u;
            return usage(QStringLiteral("Bilinmeyen seçenek: %1").arg(shown.join(QStringLiteral(", "))));
        }
        // What fails besides an unknown option is a value missing after the
        // options that take one (the parser counts such an option as set).
        if (arguments.contains(QStringLiteral("--") + kNewKey))
            return usage(QStringLiteral("--new-key bir dosya adı ister: --new-key DOSYA"));
        if (arguments.contains(QStringLiteral("--") + kStoreSecret))
            return usage(storeSecretUsage());
        // --database is looked for only as the last argument, because anywhere else the parser
        // takes the next argument as its value and nothing is missing.
        if (arguments.endsWith(QStringLiteral("--") + kDatabase))
            return usage(QStringLiteral("--database bir database adı ister: --database AD"));
        // Only a value given to an option that takes none is left.
        return usage(QStringLiteral("Seçeneklerden biri değer almaz: %1")
                         .arg(arguments.mid(1).join(QLatin1Char(' '))));
    }
    // Positional arguments are refused outright; the program takes options only.
    if (!p.positionalArguments().isEmpty())
        return usage(QStringLiteral("Beklenmeyen argüman: %1")
                         .arg(p.positionalArguments().join(QLatin1Char(' '))));
    // Help wins over version, and both win over every other option, because they are checked
    // before conflicts or a missing command.
    if (p.isSet(QStringLiteral("help"))) {
        r.command = Command::Help;
        return r;
    }
    if (p.isSet(QStringLiteral("version"))) {
        r.command = Command::Version;
        return r;
    }
    QStringList chosen;
    // Only the six commands are counted here. --json, --database and --all-databases modify a
    // command and are checked afterwards. Example: --status --verify-archives gives "Bu seçenekler
    // birlikte kullanılamaz: --status, --verify-archives".
    for (const QString& c : {kRunBackup, kStatus, kVerify, kScheduler, kNewKey, kStoreSecret})
        if (p.isSet(c)) chosen << QStringLiteral("--") + c;
    if (chosen.size() > 1)
        return usage(QStringLiteral("Bu seçenekler birlikte kullanılamaz: %1")
                         .arg(chosen.join(QStringLiteral(", "))));
    // Checked before the empty-command case, so --json alone is told it needs --status rather than
    // that no command was chosen.
    if (p.isSet(kJson) && !p.isSet(kStatus))
        return usage(QStringLiteral("--json yalnızca --status ile kullanılır."));
    if (chosen.isEmpty()) return usage(QStringLiteral("Bir komut seçilmedi."));
    if ((p.isSet(kDatabase) || p.isSet(kAllDatabases)) && !p.isSet(kRunBackup))
        return usage(QStringLiteral("--database ve --all-databases yalnızca --run-backup ile kullanılır."));
    if (p.isSet(kDatabase) && p.isSet(kAllDatabases))
        return usage(QStringLiteral("--database ile --all-databases birlikte kullanılamaz: ya "
                                    "adları verin ya da bütün kullanıcı database'lerini seçin."));
    // Each --database occurrence adds one name, in the order given.
    r.databases = p.values(kDatabase);
    // A name that is empty or only spaces is refused with the missing-value message.
    for (const QString& name : std::as_const(r.databases))
        if (name.trimmed().isEmpty())
            return usage(QStringLiteral("--database bir database adı ister: --database AD"));
    r.allDatabases = p.isSet(kAllDatabases);
    r.json = p.isSet(kJson);
    // At most one of these can be set here, since more than one command was refused above, so the
    // order of these checks does not matter.
    if (p.isSet(kRunBackup)) r.command = Command::RunBackup;
    if (p.isSet(kStatus)) r.command = Command::Status;
    if (p.isSet(kVerify)) r.command = Command::VerifyArchives;
    if (p.isSet(kScheduler)) r.command = Command::Scheduler;
    if (p.isSet(kNewKey)) {
        r.command = Command::NewKey;
        r.keyFile = p.value(kNewKey);
        // An explicitly empty value, as in --new-key "", is still refused.
        if (r.keyFile.isEmpty()) return usage(QStringLiteral("--new-key bir dosya adı ister: --new-key DOSYA"));
    }
    if (p.isSet(kStoreSecret)) {
        r.command = Command::StoreSecret;
        r.secretName = p.value(kStoreSecret);
        // The name must be one of SecretKeeper::knownNames() exactly as written.
        if (!SecretKeeper::knownNames().contains(r.secretName)) return usage(storeSecretUsage());
    }
    return r;
}

// The %1 in the text is the program name; the text ends in a newline.
QString helpText() {
    return QStringLiteral(
               "Kullanım: %1 [SEÇENEK]\n"
               "\n"
               "Seçeneksiz başlatıldığında program bildirim alanında açılır. Seçeneklerle\n"
               "pencere açmadan çalışır; ekran ya da oturum gerekmez.\n"
               "\n"
               "Seçenekler:\n"
               "  --run-backup       Kayıtlı ayarlarla hemen bir yedekleme yapar.\n"
               "  --run-backup --database AD\n"
               "                     Kayıtlı seçim yerine yalnızca bu database'i yedekler; birden\n"
               "                     çok database için birkaç kez verilir. Kayıtlı seçim değişmez.\n"
               "  --run-backup --all-databases\n"
               "                     Sunucudaki bütün kullanıcı database'lerini (master, model,\n"
               "                     msdb ve tempdb dışındakileri) yedekler; liste her yedeklemede\n"
               "                     sunucudan yeniden alınır. Kayıtlı seçim değişmez.\n"
               "  --status           Yedeklenen database'i, son yedeklemeyi, gecikmeyi ve son\n"
               "                     hatayı nedeniyle gösterir.\n"
               "  --status --json    Aynı bilgileri tek bir JSON nesnesi olarak yazar.\n"
               "  --verify-archives  Hedefteki arşivleri, her klasörün içerik dosyasındaki boyut\n"
               "                     ve SHA-256 değerleriyle karşılaştırarak okur.\n"
               "  --scheduler        Otomatik yedeklemeleri pencere olmadan zamanlar (servis).\n"
               "                     Çalışırken bildirim alanındaki program zamanlamaz.\n"
               "  --new-key DOSYA    Arşiv şifrelemesi için yeni bir age anahtar çifti üretir: gizli\n"
               "                     anahtarı yeni DOSYA'ya (yalnızca sahibi okur) yazar, açık\n"
               "                     anahtarı (age1...) gösterir.\n"
               "  --store-secret arsiv|s3|sftp|smtp\n"
               "                     Gizli bir bilgiyi standart girdiden okur (uçbirimde yazılan\n"
               "                     görünmez) ve şifrenin saklandığı yerde saklar. arsiv: arşiv\n"
               "                     parolası (ayarlarda \"Arsiv Sifreleme Alicilari\" \"parola\"\n"
               "                     ise arşivler onunla şifrelenir); s3: uzak kopyanın S3 gizli\n"
               "                     erişim anahtarı (AWS_SECRET_ACCESS_KEY verilmişse o geçerli);\n"
               "                     sftp: uzak kopyanın SFTP şifresi; smtp: e-posta sunucusunun\n"
               "                     şifresi.\n"
               "  -h, --help         Bu yardımı gösterir.\n"
               "  -v, --version      Sürümü gösterir.\n"
               "\n"
               "Çıkış durumu (--status dışında):\n"
               "  0  başarılı; her şey yolunda\n"
               "  1  yedekleme yapılamadı, bozuk ya da eksik arşiv var\n"
               "  2  kullanım ya da ayar hatası\n"
               "\n"
               "--status'un çıkış durumu, izleme eklentilerindeki gibi:\n"
               "  0  her şey yolunda\n"
               "  1  uyarı: yedekleme aralığı geçti, gecikme yaklaşıyor\n"
               "  2  kritik: son yedekleme başarısız oldu ya da yedekleme gecikti (aralık\n"
               "     artı bir gün)\n"
               "  3  bilinmiyor: kayıtlı ayar yok ya da günlük okunamıyor\n")
        .arg(programName());
}

// Program name and version, separated by one space.
QString versionText() {
    return QStringLiteral("%1 %2").arg(programName(), QStringLiteral(MORVANE_VERSION_STRING));
}

int runCommandLine(int argc, char* argv[]) {
    useParentConsole();
    // Before the application object: what runs while it is made needs the names.
    setProgramIdentity();
    QCoreApplication app(argc, argv);

    // QCoreApplication::arguments() starts with the program name, as parseCommandLine expects.
    const ParsedCommandLine cmd = parseCommandLine(QCoreApplication::arguments());
    switch (cmd.command) {
        case Command::Help:
            // chopped(1) drops the help text's final newline.
            out(helpText().chopped(1));
            return kExitOk;
        case Command::Version:
            out(versionText());
            return kExitOk;
        case Command::Usage:
        // Window shares the usage path: cmd.error and a pointer to --help go to standard error,
        // and the exit status is 2.
        case Command::Window:
            err(cmd.error);
            err(QStringLiteral("Seçenekleri görmek için: %1 --help").arg(programName()));
            return kExitUsage;
        default:
            break;
    }
    // Only the two commands that run backups send Qt's own messages to the detail log; every other
    // command drops them.
    if (cmd.command == Command::RunBackup || cmd.command == Command::Scheduler)
        sendQtMessagesToDetailLog();
    else
        dropQtMessages();
    switch (cmd.command) {
        case Command::RunBackup:
            return runBackup(cmd.databases, cmd.allDatabases);
        case Command::Status:
            return showStatus(cmd.json);
        case Command::VerifyArchives:
            return verifyArchives();
        case Command::Scheduler:
            return runScheduler();
        case Command::NewKey:
            return newKey(cmd.keyFile);
        case Command::StoreSecret:
            return storeSecret(cmd.secretName);
        default:
            return kExitUsage;
    }
}

}  // namespace morvane::cli
