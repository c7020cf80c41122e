#ifndef SCREENGRABBER_H
#define SCREENGRABBER_H

#include <QImage>

// Takes pictures of the screen, inside the program. Tests put a grabber of
// their own in place.
class ScreenGrabber
{
public:
    ScreenGrabber() = default;
    virtual ~ScreenGrabber();

    // The whole primary screen; a null image when the program has no screen
    // or is not asked from its GUI thread.
    virtual QImage grabScreen();

    // The grabber in use; setInstance(nullptr) restores the one of the
    // screen. The caller keeps the ownership.
    static ScreenGrabber *instance();
    static void setInstance(ScreenGrabber *grabber);

private:
    Q_DISABLE_COPY(ScreenGrabber)
};

#endif // SCREENGRABBER_H
