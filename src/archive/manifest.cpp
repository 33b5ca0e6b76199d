/*
 * Reads, writes and updates the tab-separated list of archives kept in a dated folder. parse()
 * walks the text line by line and turns each line into an entry through entryFrom(), or keeps it
 * raw with a numbered Turkish reason; it also refuses a second line for an archive name that
 * matches one already seen under the platform's name case. updateManifest() checks the new
 * entries, then builds the file again from the old parsed lines: matching entries are replaced in
 * place, lines it could not read are copied unchanged, and the rest are appended before the file
 * is replaced whole. recordRemoteCopy() reads the manifest, stamps the verified entries the remote
 * confirmed, and passes only those through updateManifest().
 */
#include "archive/manifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <optional>

#include "common/clock.h"
#include "platform/durable.h"
#include "platform/serveraccess.h"
#include "platform/traits.h"
#include "platform/untrustedfile.h"

namespace morvane {

namespace {

// The accepted line widths: 8 original fields, 9 with the raw size, 10 with the encryption, and 13
// with the remote copy's three; 11 and 12 are never accepted.
constexpr int kFields = 8;
constexpr int kFieldsWithRawSize = 9;
constexpr int kFieldsWithEncryption = 10;
constexpr int kFieldsWithRemote = 13;
constexpr qsizetype kDigestBytes = 32;

const QString kDatabase = QStringLiteral("database");
const QString kFile = QStringLiteral("dosya");
const QString kYes = QStringLiteral("evet");
const QString kNo = QStringLiteral("hayır");

// The two comment lines that begin every file formatManifest() or updateManifest() writes; parse()
// skips them like any other '#' line.
QByteArray header() {
    return QStringLiteral(
               "# Morvane Backup içerik dosyası: bu klasördeki yedek arşivleri, satır başına bir "
               "arşiv. Eski yedekler silinirken yalnız burada yazan dosyalar silinir.\n"
               "# arşiv\ttür\tkaynak\tsunucu\tboyut (bayt)\tSHA-256\tyazıldığı an\tdoğrulandı"
               "\taçık boyut (bayt)\n")
        .toUtf8();
}

// Tab, CR and LF would break the line or field structure, and a backslash is doubled so
// unescaped() can tell it from an escape; e.g. "a<tab>b" becomes a, backslash, t, b. Only the
// archive field passes lineStart, because only it can begin the line.
QString escaped(const QString& s, bool lineStart) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('#') && lineStart && i == 0)
            out += QLatin1String("\\#");  // would read back as a comment
        else
            out += c;
    }
    return out;
}

// The inverse of escaped(). A trailing lone backslash, or a backslash before any other character,
// makes the whole field invalid instead of being kept literally, so "x\q" yields nothing.
std::optional<QString> unescaped(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != QLatin1Char('\\')) {
            out += s[i];
            continue;
        }
        if (++i == s.size()) return std::nullopt;
        switch (s[i].unicode()) {
            case '\\':
                out += QLatin1Char('\\');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case '#':
                out += QLatin1Char('#');
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The clean-up deletes folder + archive: a name that reaches outside the folder,
// or names the manifest itself, must never be taken from a line.
bool plainArchiveName(const QString& name) {
    // The manifest's own name is compared in the platform's name case, so where names ignore case
    // "ICERIK.TXT" is refused too.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0)) &&
           name.compare(manifestFileName(), platform::fileNameCase()) != 0;
}

// Two archive names count as the same file when their keys are equal: case-folded where the file
// system ignores case, so "A.z" and "a.z" collide there but stay distinct elsewhere.
QString sameNameKey(const QString& name) {
    return platform::fileNameCase() == Qt::CaseInsensitive ? name.toCaseFolded() : name;
}

QString timeText(const QDateTime& t) {
    // With its offset, so the line means one moment whatever the reader's zone.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

// Optional fields are written only as far as the last one that holds something. A raw size alone
// gives 9 fields; an encryption gives 10, with an empty raw size if it is unknown; a confirmed
// remote copy gives 13, where fields 9 and 10 may be empty. A plain entry without a raw size stays
// at the original 8.
QByteArray entryLine(const ManifestEntry& e) {
    QStringList fields = {
        escaped(e.archive, true), e.kind == ManifestEntry::Kind::Database ? kDatabase : kFile,
        escaped(e.source, false), escaped(e.server, false),
        QString::number(e.size),  QString::fromLatin1(e.sha256.toHex()),
        timeText(e.written),      e.verified ? kYes : kNo};
    // The remote fields need both a size and a valid time; either one alone writes none of them.
    const bool remote = e.remoteSize >= 0 && e.remoteAt.isValid();
    if (e.rawSize >= 0 || !e.encryption.isEmpty() || remote)
        fields << (e.rawSize >= 0 ? QString::number(e.rawSize) : QString());
    if (!e.encryption.isEmpty() || remote) fields << e.encryption;
    if (remote)
        fields << QString::number(e.remoteSize) << escaped(e.remoteChecksum, false)
               << timeText(e.remoteAt);
    return fields.join(QLatin1Char('\t')).toUtf8() + '\n';
}

// Exactly 64 ASCII hex digits in either case; the 0x7f test keeps code units outside ASCII away
// from isxdigit().
bool isHexDigest(const QString& s) {
    if (s.size() != 2 * kDigestBytes) return false;
    for (QChar c : s)
        if (c.unicode() > 0x7f || !isxdigit(c.unicode())) return false;
    return true;
}

bool isDecimal(const QString& s) {
    // At most 18 digits, so toLongLong() cannot overflow a qint64, whose maximum has 19; no sign
    // is accepted, so a parsed size is never negative.
    if (s.isEmpty() || s.size() > 18) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// One entry from the fields of a line, or the Turkish reason it is none.
std::optional<ManifestEntry> entryFrom(const QStringList& f, QString* why) {
    auto bad = [why](const QString& reason) {
        *why = reason;
        return std::nullopt;
    };
    // For example, 7, 11, 12 or 14 fields fail here.
    if (f.size() < kFields || (f.size() > kFieldsWithEncryption && f.size() != kFieldsWithRemote))
        return bad(QStringLiteral("%1 alan var, %2, %3, %4 ya da %5 olmalı")
                       .arg(f.size())
                       .arg(kFields)
                       .arg(kFieldsWithRawSize)
                       .arg(kFieldsWithEncryption)
                       .arg(kFieldsWithRemote));
    ManifestEntry e;
    const auto archive = unescaped(f[0]);
    const auto source = unescaped(f[2]);
    const auto server = unescaped(f[3]);
    if (!archive || !source || !server) return bad(QStringLiteral("geçersiz ters bölü dizisi"));
    e.archive = *archive;
    e.source = *source;
    e.server = *server;
    if (!plainArchiveName(e.archive))
        return bad(QStringLiteral("arşiv adı geçersiz (\"%1\")").arg(e.archive));
    if (f[1] == kDatabase)
        e.kind = ManifestEntry::Kind::Database;
    else if (f[1] == kFile)
        e.kind = ManifestEntry::Kind::File;
    else
        return bad(QStringLiteral("tür geçersiz (\"%1\")").arg(f[1]));
    // A database entry must name its database; an extra file's entry may have an empty source.
    if (e.kind == ManifestEntry::Kind::Database && e.source.isEmpty())
        return bad(QStringLiteral("database adı boş"));
    if (!isDecimal(f[4])) return bad(QStringLiteral("boyut geçersiz (\"%1\")").arg(f[4]));
    e.size = f[4].toLongLong();
    if (!isHexDigest(f[5])) return bad(QStringLiteral("SHA-256 geçersiz"));
    e.sha256 = QByteArray::fromHex(f[5].toLatin1());
    // Read back with whatever offset the line carries; an empty or malformed time refuses the
    // line.
    e.written = QDateTime::fromString(f[6], Qt::ISODate);
    if (!e.written.isValid()) return bad(QStringLiteral("zaman geçersiz (\"%1\")").arg(f[6]));
    if (f[7] == kYes)
        e.verified = true;
    else if (f[7] == kNo)
        e.verified = false;
    else
        return bad(QStringLiteral("doğrulandı alanı geçersiz (\"%1\")").arg(f[7]));
    // An empty ninth field means no raw size was recorded, and rawSize stays -1.
    if (f.size() >= kFieldsWithRawSize && !f[8].isEmpty()) {
        if (!isDecimal(f[8])) return bad(QStringLiteral("açık boyut geçersiz (\"%1\")").arg(f[8]));
        e.rawSize = f[8].toLongLong();
    }
    // Empty only where the remote fields follow: a plain archive's line.
    if (f.size() >= kFieldsWithEncryption &&
        !(f.size() == kFieldsWithRemote && f[9].isEmpty())) {
        // With 10 fields the encryption must be present and start with "age:"; only a 13-field
        // line may leave it empty.
        if (!f[9].startsWith(QLatin1String("age:")))
            return bad(QStringLiteral("şifreleme alanı geçersiz (\"%1\")").arg(f[9]));
        e.encryption = f[9];
    }
    if (f.size() == kFieldsWithRemote) {
        // The checksum may unescape to empty, but the remote size must be decimal and the time
        // valid.
        const auto checksum = unescaped(f[11]);
        if (!checksum) return bad(QStringLiteral("geçersiz ters bölü dizisi"));
        if (!isDecimal(f[10]))
            return bad(QStringLiteral("uzak boyut geçersiz (\"%1\")").arg(f[10]));
        e.remoteSize = f[10].toLongLong();
        e.remoteChecksum = *checksum;
        e.remoteAt = QDateTime::fromString(f[12], Qt::ISODate);
        if (!e.remoteAt.isValid())
            return bad(QStringLiteral("uzak kopya zamanı geçersiz (\"%1\")").arg(f[12]));
    }
    return e;
}

// A manifest line by line: an update keeps the lines it cannot understand as
// they were, so it needs them raw.
struct Line {
    std::optional<ManifestEntry> entry;
    QByteArray raw;  // a line that is no entry, without its line end
};

// The entries given to callers and, in file order, every line that is not a comment or blank, so
// an update can rewrite the file without losing lines it could not read.
struct Parsed {
    Manifest manifest;
    QList<Line> lines;
};

// Never fails, it only records problems. Line numbers count every physical line after the BOM,
// comments and blank lines included, so "3. satır" points at the file's third line.
Parsed parse(const QByteArray& text) {
    Parsed p;
    p.manifest.state = Manifest::State::Read;
    QHash<QString, int> seen;  // archive → line number
    QByteArrayView rest(text);
    if (rest.startsWith("\xEF\xBB\xBF")) rest = rest.sliced(3);  // left by some editors
    int number = 0;
    while (!rest.isEmpty()) {
        ++number;
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView raw = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (raw.endsWith('\r')) raw.chop(1);  // an editor's CR LF; a CR in a name is escaped
        if (raw.isEmpty() || raw.startsWith('#')) continue;
        // A new stateless decoder for each line, so a bad byte sequence affects only its own line,
        // which hasError() then marks as not UTF-8.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = utf8(raw);
        QString why;
        std::optional<ManifestEntry> e;
        if (utf8.hasError())
            why = QStringLiteral("UTF-8 değil");
        else
            e = entryFrom(line.split(QLatin1Char('\t')), &why);
        if (e) {
            const QString key = sameNameKey(e->archive);
            // The first line with a given name wins. A later one is reported with the earlier
            // line's number, e.g. "\"a.z\" 2. satırda da var", and is kept raw.
            if (const auto at = seen.constFind(key); at != seen.cend()) {
                why = QStringLiteral("\"%1\" %2. satırda da var").arg(e->archive).arg(*at);
                e.reset();
            } else {
                seen.insert(key, number);
            }
        }
        if (e) {
            p.manifest.entries << *e;
            p.lines << Line{e, {}};
        } else {
            p.manifest.problems << QStringLiteral("%1. satır: %2").arg(number).arg(why);
            // Kept raw so that updateManifest() writes it back byte for byte, apart from a
            // stripped CR.
            p.lines << Line{std::nullopt, raw.toByteArray()};
        }
    }
    return p;
}

// A missing file leaves the default Missing state with no lines; a file readUntrusted() refuses
// becomes Unreadable with its reason; only an opened file is parsed.
Parsed readParsed(const QString& folder) {
    const QString path = QDir(folder).filePath(manifestFileName());
    Parsed p;
    const platform::UntrustedRead r = platform::readUntrusted(path, maxManifestBytes());
    switch (r.outcome) {
        case platform::UntrustedFile::Outcome::Missing:
            return p;
        case platform::UntrustedFile::Outcome::Refused:
            p.manifest.state = Manifest::State::Unreadable;
            p.manifest.error = r.error;
            return p;
        case platform::UntrustedFile::Outcome::Opened:
            break;
    }
    return parse(r.data);
}

}  // namespace

QByteArray formatManifest(const QList<ManifestEntry>& entries) {
    QByteArray out = header();
    for (const ManifestEntry& e : entries) out += entryLine(e);
    return out;
}

// Always gives State::Read, even for empty text; only readManifest() reports Missing or
// Unreadable.
Manifest parseManifest(const QByteArray& text) {
    return parse(text).manifest;
}

Manifest readManifest(const QString& folder) {
    return readParsed(folder).manifest;
}

bool updateManifest(const QString& folder, const QList<ManifestEntry>& entries, QString* error) {
    const QString path = QDir(folder).filePath(manifestFileName());
    auto fail = [error, &path](const QString& why) {
        if (error)
            *error = QStringLiteral("%1 yazılamadı: %2").arg(QDir::toNativeSeparators(path), why);
        return false;
    };
    // A missing manifest is accepted: its empty line list means every entry is appended under a
    // fresh header.
    const Parsed old = readParsed(folder);
    if (old.manifest.state == Manifest::State::Unreadable)
        return fail(QStringLiteral("var olan okunamadı (%1)").arg(old.manifest.error));

    // A line that could not be read back would make the folder look foreign
    // to the clean-up forever, so such an entry is refused before anything is written.
    QList<ManifestEntry> fresh;
    // Maps an archive's key to its index in fresh; a name given twice keeps its first position and
    // its last entry.
    QHash<QString, qsizetype> freshAt;
    for (ManifestEntry e : entries) {
        if (!plainArchiveName(e.archive))
            return fail(QStringLiteral("arşiv adı geçersiz (\"%1\")").arg(e.archive));
        if (e.sha256.size() != kDigestBytes)
            return fail(QStringLiteral("%1 için SHA-256 %2 bayt, 32 olmalı")
                            .arg(e.archive)
                            .arg(e.sha256.size()));
        if (e.size < 0 || (e.kind == ManifestEntry::Kind::Database && e.source.isEmpty()))
            return fail(QStringLiteral("%1 için boyut ya da database adı eksik").arg(e.archive));
        // Set on the loop's copy, so the caller's entries stay unchanged.
        if (!e.written.isValid()) e.written = morvane::now();
        const QString key = sameNameKey(e.archive);
        if (const auto at = freshAt.constFind(key); at != freshAt.cend()) {
            fresh[*at] = e;
        } else {
            freshAt.insert(key, fresh.size());
            fresh << e;
        }
    }

    // The old comments are dropped; the new text starts with the standard header, followed by the
    // old lines in their order.
    QByteArray text = header();
    QList<bool> placed(fresh.size(), false);
    // For example, old lines a.z, a bad line and b.z with fresh b.z and c.z give a.z, the bad line
    // unchanged, the new b.z, and then c.z appended.
    for (const Line& line : old.lines) {
        if (!line.entry) {
            text += line.raw + '\n';
            continue;
        }
        const auto at = freshAt.constFind(sameNameKey(line.entry->archive));
        if (at == freshAt.cend()) {
            text += entryLine(*line.entry);
        } else if (!placed[*at]) {
            text += entryLine(fresh[*at]);
            placed[*at] = true;
        }
    }
    for (qsizetype i = 0; i < fresh.size(); ++i)
        if (!placed[i]) text += entryLine(fresh[i]);

    // Never written through a link planted at its name; what the folder holds
    // is its owner's alone, the list of it too.
    QString why, rights;
    if (!platform::replaceFile(
            path, platform::FileRights::Private,
            [&](QFileDevice& f) {
                // The rights are narrowed on the new file's handle before the text goes in; a
                // rights failure is reported ahead of the replace's own reason.
                return platform::keepFileToOwner(f.handle(), &rights) && f.write(text) == text.size();
            },
            &why))
        return fail(rights.isEmpty() ? why : rights);
    return true;
}

bool reachedRemote(const Manifest& manifest) {
    // Unverified archives are ignored, and an empty manifest gives true, as std::all_of does on an
    // empty range.
    return std::all_of(manifest.entries.cbegin(), manifest.entries.cend(),
                       [](const ManifestEntry& e) { return !e.verified || e.onRemote(); });
}

bool recordRemoteCopy(const QString& folder, const QList<RemoteConfirmation>& confirmed,
                      const QDateTime& at, QString* error) {
    const Manifest m = readManifest(folder);
    // A Missing manifest is refused too; its empty error is reported as "dosya yok".
    if (m.state != Manifest::State::Read) {
        if (error)
            *error = QStringLiteral("%1 okunamadı: %2")
                         .arg(QDir::toNativeSeparators(QDir(folder).filePath(manifestFileName())),
                              m.error.isEmpty() ? QStringLiteral("dosya yok") : m.error);
        return false;
    }
    QList<ManifestEntry> reached;
    for (ManifestEntry e : m.entries) {
        if (!e.verified) continue;
        // A match needs the same name, in the platform's case, and exactly the size the manifest
        // lists; a remote 1000-byte copy of an archive listed at 1024 bytes is not recorded.
        const auto c = std::find_if(confirmed.cbegin(), confirmed.cend(), [&](const RemoteConfirmation& r) {
            return sameNameKey(r.archive) == sameNameKey(e.archive) && r.size == e.size;
        });
        if (c == confirmed.cend()) continue;
        e.remoteSize = c->size;
        e.remoteChecksum = c->checksum;
        e.remoteAt = at;
        reached << e;
    }
    // When no archive was confirmed, nothing is written and the call succeeds. Otherwise only the
    // reached entries are passed on, so updateManifest() keeps every other line as it was.
    return reached.isEmpty() || updateManifest(folder, reached, error);
}

}  // namespace morvane
