#include "shell/busyanimation.h"

#include <QFileInfo>
#include <QLabel>
#include <QMovie>

#include "common/paths.h"

namespace morvane {

namespace {

QMovie* loadBusyMovie(QObject* parent) {
    for (const QString& path : {programFolder() + QStringLiteral("mesgul.mvn"),
                                executableFolder() + QStringLiteral("mesgul.mvn")}) {
        if (!QFileInfo(path).isFile()) continue;
        auto* m = new QMovie(path, QByteArray(), parent);
        if (m->isValid() && m->jumpToFrame(0) && !m->currentImage().isNull()) return m;
        delete m;
    }
    return new QMovie(QStringLiteral(":/morvane/icons/mesgul.gif"), QByteArray(), parent);
}

}  // namespace

void BusyAnimation::start() {
    if (!movie_) movie_ = loadBusyMovie(picture_);
    picture_->setMovie(movie_);
    movie_->start();
    picture_->show();
    picture_->raise();
}

void BusyAnimation::stop() {
    if (movie_) movie_->stop();
    picture_->hide();
}

}  // namespace morvane
