#pragma once
// Small facts that differ between Windows and the other platforms, in one
// place, so that every platform test in the program is spelled one way
// (Q_OS_WIN) and lives in src/platform.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace morvane::platform {

// Whether two file names that differ only in case name the same file.
inline Qt::CaseSensitivity fileNameCase() {
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

// The operating-system byte of a gzip header (RFC 1952): 0 FAT/Windows, 3 Unix.
inline unsigned char gzipOsCode() {
#ifdef Q_OS_WIN
    return 0;
#else
    return 3;
#endif
}

// The open-file dialog's filter for every file ("*.*" would hide every name
// without a dot outside Windows).
inline QString allFilesFilter() {
#ifdef Q_OS_WIN
    return QStringLiteral("Tüm dosyalar (*.*)");
#else
    return QStringLiteral("Tüm dosyalar (*)");
#endif
}

// The ODBC driver to name when none of the installed ones looks like SQL Server's.
inline QString fallbackOdbcDriver() {
#ifdef Q_OS_WIN
    return QStringLiteral("SQL Server");
#else
    return QStringLiteral("FreeTDS");
#endif
}

// What the platform's executables end in.
inline QString executableSuffix() {
#ifdef Q_OS_WIN
    return QStringLiteral(".exe");
#else
    return {};
#endif
}

}  // namespace morvane::platform
