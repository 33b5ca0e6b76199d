/*
 * Reads, writes and checks the fixed-width list file. Each ListeKaydi becomes three ansiField byte
 * fields of 40, 240 and 20 bytes, 300 bytes in all. Decoding slices the same offsets and trims the
 * padding spaces. readListFile decodes the whole records of a size-limited readUntrusted read, and
 * writeListFile writes encoded records through replaceFile. listeyeEklenemez refuses any name or
 * path that would not come back unchanged through this encoding and trimming, and sizeText makes
 * the third field.
 */
#include "settings/listfile.h"


#include "common/ansi.h"
#include "platform/traits.h"
#include "platform/untrustedfile.h"

namespace morvane {

namespace {

// Reading trims the padding spaces, and only those: a name's other
// characters come back as they were.
QString trimSpaces(const QString& s) {
    // Only the space character is trimmed, from both ends: "  a b  " gives "a b". Tabs stay.
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == QLatin1Char(' ')) ++b;
    while (e > b && s[e - 1] == QLatin1Char(' ')) --e;
    return s.mid(b, e - b);
}

QString trimTrailingSpaces(const QString& s) {
    qsizetype e = s.size();
    while (e > 0 && s[e - 1] == QLatin1Char(' ')) --e;
    // " Byte" stays " Byte", and "12 Byte   " gives "12 Byte".
    return s.left(e);
}

bool hasOuterSpace(const QString& s) {
    // An empty string has no outer space.
    return !s.isEmpty() && (s.front() == QLatin1Char(' ') || s.back() == QLatin1Char(' '));
}

}  // namespace

QString listeDosyaAdi() {
    return QStringLiteral("liste.ini");
}

QByteArray encodeListeKaydi(const ListeKaydi& k) {
    QByteArray r;
    r.reserve(kListeKaydiBoyu);
    r += ansiField(k.dosyaAdi, kDosyaAdiBoyu);
    r += ansiField(k.dosyaYolu, kDosyaYoluBoyu);
    r += ansiField(k.boyutu, kBoyutuBoyu);
    return r;
}

// The fields sit at bytes 0-39 for the name, 40-279 for the path and 280-299 for the size.
ListeKaydi decodeListeKaydi(QByteArrayView record) {
    return {
        trimSpaces(fromAnsi(record.sliced(0, kDosyaAdiBoyu))),
        trimSpaces(fromAnsi(record.sliced(kDosyaAdiBoyu, kDosyaYoluBoyu))),
        // The size keeps a leading space: a zero-byte file's " Byte" comes back as it went.
        trimTrailingSpaces(fromAnsi(record.sliced(kDosyaAdiBoyu + kDosyaYoluBoyu, kBoyutuBoyu)))};
}

QList<ListeKaydi> readListFile(const QString& path, bool* ok, QString* error) {
    QList<ListeKaydi> rows;
    const platform::UntrustedRead r = platform::readUntrusted(path, kMaxListeBytes);
    // ok is false only for Refused. A missing file counts as a readable, empty list.
    if (ok) *ok = r.outcome != platform::UntrustedFile::Outcome::Refused;
    switch (r.outcome) {
        case platform::UntrustedFile::Outcome::Missing: {
            // Like the first open of a new list: an empty file, no rows.
            QString ignored;
            // Whether the empty file could be created does not matter here: the result is empty
            // rows either way.
            platform::createEmptyFile(path, platform::FileRights::Usual, &ignored);
            return rows;
        }
        case platform::UntrustedFile::Outcome::Refused:
            if (error) *error = r.error;
            return rows;
        case platform::UntrustedFile::Outcome::Opened:
            break;
    }
    // Integer division drops a trailing partial record: 650 bytes give 2 rows, and the last 50
    // bytes are ignored.
    const qsizetype count = r.data.size() / kListeKaydiBoyu;
    rows.reserve(count);
    for (qsizetype n = 0; n < count; ++n)
        rows.push_back(
            decodeListeKaydi(QByteArrayView(r.data).sliced(n * kListeKaydiBoyu, kListeKaydiBoyu)));
    return rows;
}

bool writeListFile(const QString& path, const QList<ListeKaydi>& rows, QString* error,
                   const std::function<void(int)>& checkpoint) {
    // Written beside the target under a fresh name each time, so no record of
    // an older, longer temporary file can survive into the list, and a link
    // at the list's name is replaced rather than written through.
    return platform::replaceFile(
        path, platform::FileRights::Usual,
        [&](QFileDevice& f) {
            // With three rows the checkpoint sees 0, 1, 2, 3 and then 4.
            if (checkpoint) checkpoint(0);
            for (int n = 0; n < rows.size(); ++n) {
                const QByteArray rec = encodeListeKaydi(rows[n]);
                // A short write returns false, so replaceFile gives up on the new file.
                if (f.write(rec) != rec.size()) return false;
                if (checkpoint) checkpoint(n + 1);
            }
            if (!f.flush()) return false;
            if (checkpoint) checkpoint(int(rows.size()) + 1);
            return true;
        },
        error);
}

QString sizeText(qint64 bytes, const QLocale& locale) {
    // Zero gets no digits: " Byte", not "0 Byte".
    if (bytes == 0) return QStringLiteral(" Byte");
    QLocale l = locale;
    // OmitGroupSeparator is cleared so that grouping always shows, whatever the caller's locale
    // says. With a dot-grouping locale, 1234567 gives "1.234.567 Byte".
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    return l.toString(bytes) + QStringLiteral(" Byte");
}

QString listeyeEklenemez(const QList<ListeKaydi>& rows, const QString& dosyaAdi,
                         const QString& dosyaYolu) {
    const QString sonuc = QStringLiteral(" Dosya listeye eklenmedi.");
    bool pathExact = false, nameExact = false;
    // toAnsi is called only for its exactness flag; the bytes it returns are not used.
    toAnsi(dosyaYolu, &pathExact);
    toAnsi(dosyaAdi, &nameExact);
    // The checks run in this order and the first one that fails is returned: characters, name
    // length, path length, outer spaces, duplicate name.
    if (!pathExact || !nameExact)
        return QStringLiteral(
                   "Dosyanın adında ya da yolunda listeye yazılamayan bir karakter var.") +
               sonuc;
    if (!fitsAnsiField(dosyaAdi, kDosyaAdiBoyu))
        return QStringLiteral("Dosya adı çok uzun: en fazla %1 karakter olabilir.")
                   .arg(kDosyaAdiBoyu) +
               sonuc;
    if (!fitsAnsiField(dosyaYolu, kDosyaYoluBoyu))
        return QStringLiteral("Dosya yolu çok uzun: en fazla %1 karakter olabilir.")
                   .arg(kDosyaYoluBoyu) +
               sonuc;
    if (hasOuterSpace(dosyaAdi) || hasOuterSpace(dosyaYolu))
        return QStringLiteral(
                   "Dosya adı boşlukla başlıyor ya da bitiyor; listeden bu haliyle geri "
                   "okunamaz.") +
               sonuc;
    // Duplicates are found with the platform's file-name case rule. Where names ignore case,
    // "A.txt" and "a.txt" clash.
    const Qt::CaseSensitivity cs = platform::fileNameCase();
    for (const ListeKaydi& r : rows)
        if (r.dosyaAdi.compare(dosyaAdi, cs) == 0)
            return QStringLiteral(
                       "Listede \"%1\" adında bir dosya zaten var; aynı adlı iki dosyanın "
                       "yedeği birbirinin üzerine yazılır.")
                       .arg(dosyaAdi) +
                   sonuc;
    // A null string means the file may join the list.
    return {};
}

}  // namespace morvane
