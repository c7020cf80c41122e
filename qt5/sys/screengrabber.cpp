/*
 * Takes a picture of the primary screen, or lets a grabber placed by setInstance() do it. The
 * application object, the calling thread and the screen are checked in that order, as each check
 * relies on the one before. A failed check is logged and gives a null image.
 */
#include "sys/screengrabber.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <atomic>

namespace {

std::atomic<ScreenGrabber *> currentGrabber{nullptr};

} // namespace

ScreenGrabber::~ScreenGrabber()
{
    ScreenGrabber *self = this;
    // A grabber that is no longer the current one must not remove its successor, so the pointer is
    // cleared only on a match.
    currentGrabber.compare_exchange_strong(self, nullptr);
}

QImage ScreenGrabber::grabScreen()
{
    // The cast gives null without an application object and also for a plain QCoreApplication, as
    // in a console program.
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app) {
        qWarning() << "No screen to grab: the program runs without a GUI";
        return QImage();
    }
    // Pixmaps belong to the GUI thread.
    if (QThread::currentThread() != app->thread()) {
        qWarning() << "The screen is grabbed from the GUI thread only";
        return QImage();
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        qWarning() << "No screen to grab";
        return QImage();
    }
    // The primary screen's part of the desktop, however many screens there are.
    const QRect area = screen->geometry();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

ScreenGrabber *ScreenGrabber::instance()
{
    static ScreenGrabber screenGrabber;
    ScreenGrabber *grabber = currentGrabber.load();
    return grabber ? grabber : &screenGrabber;
}

void ScreenGrabber::setInstance(ScreenGrabber *grabber)
{
    currentGrabber.store(grabber);
}
