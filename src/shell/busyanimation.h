#pragma once

class QLabel;
class QMovie;

namespace morvane {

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
