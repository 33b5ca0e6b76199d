/*
 * Turns the messages a failed statement collected into one line for the user. explainDbFailure
 * first picks a leading message: a message the program added itself wins outright, otherwise the
 * first error that is not a closing one, otherwise any error. sentenceFor maps that message's
 * native number, the operating-system error inside its text, or a few text fragments to a Turkish
 * sentence. When the leading message has none, the other messages are searched for one. The
 * server's own words, with their number in front, follow in parentheses, or stand alone when no
 * sentence was found.
 */
#include "database/dberrors.h"

#include <QRegularExpression>

#include "database/dbtypes.h"

namespace morvane {

namespace {

// Driver messages carry the layers they passed through: "[FreeTDS][SQL Server]Login failed".
QString withoutPrefixes(QString text) {
    // Removes every leading bracket group in one go, together with the spaces after them, so
    // "[A][B]  Login failed" becomes "Login failed". Brackets later in the text stay. Being
    // static, the pattern is compiled once.
    static const QRegularExpression prefix(QStringLiteral("^(\\[[^\\]]*\\])+\\s*"));
    return text.remove(prefix).trimmed();
}

// The closing messages that only say a statement ended badly.
bool closing(int native) {
    // These two numbers are passed over when the leading error is chosen, so the more specific
    // error reported with them is shown instead. They still lead when they are the only errors.
    return native == 3013 || native == 3119;
}

bool ours(const DbMessage& m) {
    // A message with neither a native number nor an SQL state is taken as the program's own reason
    // rather than one received from the driver.
    return m.native == 0 && m.sqlState.isEmpty();
}

// "Operating system error 5(Access is denied.)" -> 5
int osError(const QString& text) {
    // Takes the digits of the first "error N(" in the text, for example 112 from "Operating system
    // error 112(...)". It returns -1 when there are none, which falls to the default sentence
    // below.
    static const QRegularExpression re(QStringLiteral("error (\\d+)\\("));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString sentenceFor(const DbMessage& m) {
    const QString t = withoutPrefixes(m.text);
    // The native number is matched first. The text checks after the switch run only for numbers
    // that have no case here.
    switch (m.native) {
        case 3201:
        case 3203:
            // For these two numbers the operating-system error inside the text chooses the
            // sentence. A missing or unlisted error gets the general sentence, never an empty one.
            switch (osError(t)) {
                case 5:
                    return QStringLiteral(
                        "SQL Server'ın hizmet hesabı bu klasöre yazamıyor ya da dosyayı okuyamıyor "
                        "(erişim engellendi). O hesaba klasörde yazma izni verin ya da başka bir "
                        "hedef seçin.");
                case 2:
                case 3:
                    return QStringLiteral(
                        "Klasör ya da dosya, SQL Server'ın çalıştığı bilgisayarda yok. Sunucu "
                        "başka bir bilgisayardaysa yedek bu bilgisayardaki bir klasöre yazılamaz.");
                case 112:
                    return QStringLiteral("Hedef diskte yer kalmadı. Yer açın ya da başka bir "
                                          "hedef seçin.");
                default:
                    return QStringLiteral("SQL Server yedek dosyasını açamadı.");
            }
        case 3202:
            return QStringLiteral("Hedef diskte yer kalmadı ya da diske yazılamadı. Yer açın ya "
                                  "da başka bir hedef seçin.");
        case 18456:
            return QStringLiteral("Sunucu girişi reddetti: kullanıcı adı ya da şifre yanlış.");
        case 4060:
            return QStringLiteral("Sunucu, istenen database'i açamadı: database yok ya da bu "
                                  "kullanıcı açamıyor.");
        case 911:
            return QStringLiteral("Sunucuda bu adda bir database yok.");
        case 262:
            return QStringLiteral("Bu kullanıcının bu işleme izni yok: yedek almak için "
                                  "db_backupoperator, geri yüklemek için dbcreator ya da sysadmin "
                                  "rolü gerekir.");
        case 3147:
            return QStringLiteral("tempdb yedeklenemez; başka bir database seçin.");
        case 3241:
        case 3242:
        case 3243:
        case 3183:
        case 3189:
        case 3266:
            return QStringLiteral("Yedek dosyası bozuk: sunucu yedeği okuyamadı.");
        case 3154:
            return QStringLiteral("Yedek başka bir database'e ait; var olan database'in üzerine "
                                  "ancak değiştirme onaylanarak yazılabilir.");
        case 3159:
            return QStringLiteral("Database'in son günlük (log) yedeği alınmamış; üzerine ancak "
                                  "değiştirme onaylanarak yazılabilir.");
        case 1834:
        case 3156:
            return QStringLiteral("Database dosyaları başka bir database tarafından kullanılıyor; "
                                  "yeni adla geri yüklerken dosyalar yeni adlara taşınmalı.");
        case 3101:
            return QStringLiteral("Database kullanımda: önce ona bağlı programları kapatın.");
        case 20009:
            return QStringLiteral("Sunucuya ulaşılamadı: server adını, bağlantı noktasını ve SQL "
                                  "Server hizmetinin çalıştığını denetleyin.");
        case 20012:
        case 20013:
            return QStringLiteral("Server adı bulunamadı: bu ad bir bilgisayarı göstermiyor.");
        case 20002:
            return QStringLiteral("Sunucuyla güvenli bağlantı kurulamadı: sunucunun sertifikasına "
                                  "güvenilmiyor ya da şifreleme ayarları uyuşmuyor (ayarlar: "
                                  "\"Sifreleme\", \"Sertifikaya Guven\").");
        case 20003:
            return QStringLiteral("Sunucu zamanında yanıt vermedi.");
        default:
            break;
    }
    // These are text fallbacks, matched without regard to case. HYT00 counts only when the text
    // mentions "Login", so a statement that merely timed out gets no sentence from this check.
    if (t.contains(QLatin1String("Error Locating Server/Instance"), Qt::CaseInsensitive))
        return QStringLiteral("Sunucu ya da örnek (instance) adı bulunamadı: server adını "
                              "denetleyin.");
    if (m.sqlState == QLatin1String("HYT00") && t.contains(QLatin1String("Login"), Qt::CaseInsensitive))
        return QStringLiteral("Sunucu zamanında yanıt vermedi.");
    if (t.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
        return QStringLiteral("Sunucunun sertifikasına güvenilmiyor (ayar: \"Sertifikaya Guven\").");
    // An empty result tells explainDbFailure to look at the other messages.
    return {};
}

QString serverWords(const DbMessage& m) {
    const QString t = withoutPrefixes(m.text);
    // A native number is shown in preference to the SQL state, for example "18456: Login failed
    // for user ...". With neither, the bare text is shown.
    if (m.native != 0) return QStringLiteral("%1: %2").arg(m.native).arg(t);
    return m.sqlState.isEmpty() ? t : QStringLiteral("%1: %2").arg(m.sqlState, t);
}

}  // namespace

QString explainDbFailure(const QList<DbMessage>& messages) {
    // Our own reason leads when there is one: it says what the program saw
    // (a lost connection, a silent server) in the user's words already.
    const DbMessage* first = nullptr;
    // There are three passes in order of preference. Each later pass matters only when the earlier
    // ones found nothing.
    for (const DbMessage& m : messages)
        if (m.error && ours(m)) return m.text;
    for (const DbMessage& m : messages)
        if (m.error && !closing(m.native)) {
            first = &m;
            break;
        }
    // This is reached only when every error is a closing one, and it takes the first of them.
    for (const DbMessage& m : messages)
        if (!first && m.error) first = &m;
    // Informational messages alone, with no error among them, give an empty reason.
    if (!first) return {};
    QString sentence = sentenceFor(*first);
    // A driver reports a failed connection in general words first and the
    // telling number in a warning beside it (FreeTDS: 08001, then 20002).
    const DbMessage* telling = first;
    // Warnings are searched too, not just errors. `telling` then points at the message that
    // produced the sentence, so the parentheses quote that message and not the general first
    // error.
    if (sentence.isEmpty()) {
        for (const DbMessage& m : messages) {
            const QString s = sentenceFor(m);
            if (!s.isEmpty()) {
                sentence = s;
                telling = &m;
                break;
            }
        }
    }
    // No sentence anywhere means the first error's own words are shown alone.
    if (sentence.isEmpty()) return serverWords(*first);
    // The result reads, for example, "<sentence> (Sunucunun iletisi: 18456: Login failed ...)".
    return sentence + QStringLiteral(" (Sunucunun iletisi: ") + serverWords(*telling) +
           QLatin1Char(')');
}

}  // namespace morvane
