/*
 * Tries Qt's Turkish translation in Qt's own translations folder, then in one beside the
 * executable, and installs the first that loads; when neither holds it, the detail log says so and
 * false is returned.
 */
#include "shell/turkish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "log/detaillog.h"

namespace morvane {

bool installTurkish(QCoreApplication& app) {
    auto* qt = new QTranslator(&app);
    for (const QString& folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                  QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/translations")}) {
        if (qt->load(QStringLiteral("qtbase_tr"), folder)) return app.installTranslator(qt);
    }
    // The translator is parented to the application, so an unused one would otherwise live until
    // the application ends.
    delete qt;
    logDetail(QStringLiteral("Qt'nin Türkçe çevirisi (qtbase_tr.qm) bulunamadı: düğmeler ve "
                             "dosya pencereleri İngilizce görünecek."));
    return false;
}

}  // namespace morvane
