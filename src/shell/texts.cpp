/*
 * Maps the period slider's value to its caption; every caption begins with three spaces.
 */
#include "shell/texts.h"

namespace morvane {

QString periodCaption(int v) {
    switch (v) {
        case 0: return QStringLiteral("   Hiçbir Zaman Yedekleme");
        case 1: return QStringLiteral("   Her Akşam Otomatik Yedekle");
        case 2:
        case 3:
        // Values 2 to 4 share one text with the number put in: 3 yields "   3  Günde Bir Otomatik
        // Yedekle".
        case 4: return QStringLiteral("   %1  Günde Bir Otomatik Yedekle").arg(v);
        case 5: return QStringLiteral("   Haftada Bir Otomatik Yedekle");
        default: return {};
    }
}

}  // namespace morvane
