#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>

class QMovie;

namespace morvane {

// GifOynatici: the busy animation's picture. Ours is dark dots fading on
// white, drawn for a light window; under a dark palette its white gives way
// to what is under it and its dots turn light, so that it neither glares
// nor vanishes. A user's own animation is shown as it is.
class BusyPicture : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// One frame of ink on white, recoloured for a dark palette: white becomes
// transparent, dark ink light ink of the same hue.
QImage forDarkPalette(const QImage& frame);

// GifOynatici's picture while a run lasts: the user's own mesgul.mvn when it
// is a usable animation (in the program folder or beside the executable),
// otherwise ours. An animation is decoration and never a reason for a backup
// not to run.
class BusyAnimation {
public:
    explicit BusyAnimation(QLabel* picture) : picture_(picture) {}
    void start();
    void stop();

private:
    QLabel* picture_;
    QMovie* movie_ = nullptr;  // owned by the picture
};

}  // namespace morvane
