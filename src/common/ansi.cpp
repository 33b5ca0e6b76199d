/*
 * Converts text to and from Windows-1254 bytes with stateless Qt converters and builds fixed-width
 * fields from it; fitsAnsiField lets a caller check beforehand what ansiField would cut or alter.
 */
#include "common/ansi.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace morvane {

QByteArray toAnsi(const QString& text, bool* exact) {
    QStringEncoder enc("windows-1254", QStringConverter::Flag::Stateless);
    QByteArray out = enc.encode(text);
    if (exact) *exact = !enc.hasError() && enc.isValid();
    return out;
}

QString fromAnsi(QByteArrayView bytes) {
    QStringDecoder dec("windows-1254", QStringConverter::Flag::Stateless);
    return dec.decode(bytes);
}

QByteArray ansiField(const QString& text, int width) {
    QByteArray b = toAnsi(text);
    // This code page has one byte per character, so the cut never splits a character; e.g. width 5
    // turns "Ankara" into "Ankar".
    if (b.size() > width) b.truncate(width);
    if (b.size() < width) b.append(QByteArray(width - b.size(), ' '));
    return b;
}

bool fitsAnsiField(const QString& text, int width) {
    bool exact = false;
    const QByteArray b = toAnsi(text, &exact);
    return exact && b.size() <= width;
}

}  // namespace morvane
