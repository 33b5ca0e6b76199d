#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <functional>

namespace morvane {

// One row of the extra-file list as it lies in liste.ini: a 300-byte record
// of three space-padded Windows-1254 fields, no header, no separators.
struct ListeKaydi {
    QString dosyaAdi;   // file name without folder
    QString dosyaYolu;  // full path
    QString boyutu;     // size text, e.g. "1.234.567 Byte"

    friend bool operator==(const ListeKaydi&, const ListeKaydi&) = default;
};

inline constexpr int kListeKaydiBoyu = 300;
inline constexpr int kDosyaAdiBoyu = 40;
inline constexpr int kDosyaYoluBoyu = 240;
inline constexpr int kBoyutuBoyu = 20;

// The list file's name inside the program folder.
QString listeDosyaAdi();

QByteArray encodeListeKaydi(const ListeKaydi& k);
// `record` must hold kListeKaydiBoyu bytes.
ListeKaydi decodeListeKaydi(QByteArrayView record);

// The most the list file may hold: some tens of thousands of rows. A list
// that others can reach is read only as a plain file under this size.
inline constexpr qint64 kMaxListeBytes = 16 * 1024 * 1024;

// Every whole record of the file; a trailing partial record is ignored. An
// absent file is created empty (the list simply has no rows yet). `ok` is
// false when an existing file cannot be read: not a plain file (a link is
// never followed, a FIFO never waited on), or larger than kMaxListeBytes;
// `error` then says why, in Turkish, without the path.
QList<ListeKaydi> readListFile(const QString& path, bool* ok = nullptr, QString* error = nullptr);

// Replaces the file with exactly these records. The new list is written to a
// temporary file beside it, pushed to the disk and renamed over the old one
// (a link at the path is replaced, never written through), so a crash at any
// point leaves either the old list or the new one. On failure the old file is
// untouched and `error` says why.
//
// `checkpoint`, for tests, is called with 0 once the temporary file is open,
// with n after record n, and with rows + 1 just before it goes to the disk
// and is renamed.
bool writeListFile(const QString& path, const QList<ListeKaydi>& rows, QString* error = nullptr,
                   const std::function<void(int)>& checkpoint = {});

// The size column: the length with the locale's digit grouping and " Byte";
// zero has no digits (" Byte").
QString sizeText(qint64 bytes, const QLocale& locale = QLocale());

// Why a file cannot join the list, or a null string when it can. A name or
// path that would not come back exactly from its field (too long in
// Windows-1254 bytes, a character the code page lacks, or spaces at its ends
// that reading trims) is refused rather than cut, and so is a second file of
// the same name: both archives would land on the same ".z" file.
QString listeyeEklenemez(const QList<ListeKaydi>& rows, const QString& dosyaAdi,
                         const QString& dosyaYolu);

}  // namespace morvane
