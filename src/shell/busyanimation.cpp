/*
 * Shows a busy animation on a label while a run lasts. The movie is loaded on the first start: a
 * mesgul.mvn file that decodes a first frame, else the built-in resource. BusyPicture repaints
 * only the resource's frames through forDarkPalette, and only under a dark window.
 */
#include "shell/busyanimation.h"

#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <algorithm>

#include "common/paths.h"

namespace morvane {

namespace {

QMovie* loadBusyMovie(QObject* parent) {
    for (const QString& path : {programFolder() + QStringLiteral("mesgul.mvn"),
                                executableFolder() + QStringLiteral("mesgul.mvn")}) {
        if (!QFileInfo(path).isFile()) continue;
        auto* m = new QMovie(path, QByteArray(), parent);
        // A file is used only if its first frame decodes to an image; otherwise it is deleted and
        // the next path is tried.
        if (m->isValid() && m->jumpToFrame(0) && !m->currentImage().isNull()) return m;
        delete m;
    }
    // The leading ':' of this resource name is what BusyPicture checks to recolour it.
    return new QMovie(QStringLiteral(":/morvane/icons/mesgul.gif"), QByteArray(), parent);
}

}  // namespace

QImage forDarkPalette(const QImage& frame) {
    QImage out = frame.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QColor c = QColor::fromRgba(line[x]);
            float h = 0, s = 0, l = 0, a = 0;
            c.getHslF(&h, &s, &l, &a);
            // The darker the ink, the more of it; white is none, and the
            // leading dot full.
            const float ink = std::min(1.0f, (1.0f - l) * 1.5f) * a;
            // Lightness is mirrored, so l 0.2 becomes 0.8. Hue is negative for greys, so it is
            // clamped to 0.
            const QColor light = QColor::fromHslF(h < 0 ? 0 : h, s, 1.0f - l);
            line[x] = qRgba(light.red(), light.green(), light.blue(), int(255 * ink));
        }
    }
    return out;
}

void BusyPicture::paintEvent(QPaintEvent* e) {
    QMovie* m = movie();
    const QColor window = palette().color(QPalette::Window);
    const bool ours = m && m->fileName().startsWith(QLatin1Char(':'));
    // Window lightness below 128 counts as dark.
    if (!ours || window.lightness() >= 128) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(contentsRect(), forDarkPalette(m->currentImage()));
}

void BusyAnimation::start() {
    // Parented to the picture, so later starts reuse the same movie.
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
