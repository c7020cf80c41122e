#include "errors/commonerror.h"

#include "common/dialogseam.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

namespace {

struct Dialog
{
    qint16 code;
    QString message;
    QString fileName;
    qint16 line;
};

// What waits for the deferrals to end: an error dialog, or another box
// (open) that is not run once its context has gone.
struct Held
{
    Dialog dialog;
    std::function<void()> open;
    QPointer<QObject> context;
};

// GUI thread only: the texts whose error dialog is open, the deferrals alive,
// what waits for them and whether its opening is queued already.
QStringList g_open;
int g_deferrals = 0;
QList<Held> g_waiting;
bool g_openingQueued = false;
bool g_runEnded = false;

// What waits once the run has ended goes to the log only.
void dropWaiting()
{
    for (const Held &dropped : qAsConst(g_waiting)) {
        qInfo().noquote() << (dropped.open
                                  ? QStringLiteral("Окно не открыто: программа завершает работу")
                                  : QStringLiteral("Окно ошибки не открыто, программа завершает "
                                                   "работу: %1")
                                        .arg(dropped.dialog.message));
    }
    g_waiting.clear();
}

bool isWaiting(const QString &message)
{
    for (const Held &waiting : qAsConst(g_waiting)) {
        if (!waiting.open && waiting.dialog.message == message)
            return true;
    }
    return false;
}

// One box for one failure: a text whose dialog is open opens no other.
void show(const Dialog &dialog)
{
    if (g_open.contains(dialog.message))
        return;
    g_open << dialog.message;
    DialogSeam::error(dialog.code, dialog.message, dialog.fileName, dialog.line);
    g_open.removeOne(dialog.message);
}

void showWaiting()
{
    g_openingQueued = false;
    if (g_runEnded) {
        dropWaiting();
        return;
    }
    // One at a time: a dialog's loop may run work that defers again, and
    // what waits then opens when that work ends.
    while (g_deferrals == 0 && !g_waiting.isEmpty()) {
        const Held next = g_waiting.takeFirst();
        if (!next.open)
            show(next.dialog);
        else if (next.context)
            next.open();
    }
}

// From the event loop: whoever ended the last deferral has returned first.
void queueShowWaiting()
{
    if (g_openingQueued || g_waiting.isEmpty())
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        showWaiting();
        return;
    }
    g_openingQueued = true;
    QMetaObject::invokeMethod(app, showWaiting, Qt::QueuedConnection);
}

void showOrWait(const Dialog &dialog)
{
    // Its box is open: the same failure met again within it.
    if (g_open.contains(dialog.message))
        return;
    if (g_deferrals > 0 || !g_waiting.isEmpty()) {
        // The same text met again while the work is held gets its one box;
        // once the work has ended, it is another unit's failure, waiting
        // only for its turn.
        if (g_deferrals == 0 || !isWaiting(dialog.message))
            g_waiting.append(Held{dialog, {}, nullptr});
        if (g_deferrals == 0)
            queueShowWaiting();
        return;
    }
    show(dialog);
}

} // namespace

void CommonError::raise(qint16 code, const QString &message, const QString &file, qint16 line)
{
    qWarning() << QStringLiteral("Error code %1").arg(code) << Qt::endl
               << QStringLiteral("message: %1").arg(message) << Qt::endl
               << QStringLiteral("in file %1 line %2").arg(file).arg(line);

    const Dialog dialog{code, message, QFileInfo(file).fileName(), line};
    if (DialogSeam::isGuiThread()) {
        showOrWait(dialog);
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued into the GUI thread's event loop, as a queued signal would be.
    // Delivered once the run has ended (by the stop's waits, the one for the
    // workers among them), it is not opened: the user has left, and the
    // stop would wait on it. The log has it already.
    QMetaObject::invokeMethod(
        app,
        [dialog] {
            if (g_runEnded) {
                qInfo().noquote() << QStringLiteral("Окно ошибки не открыто, программа "
                                                    "завершает работу: %1")
                                         .arg(dialog.message);
                return;
            }
            showOrWait(dialog);
        },
        Qt::QueuedConnection);
}

void CommonError::openWhenFree(QObject *context, const std::function<void()> &open)
{
    if (!DialogSeam::isGuiThread()) {
        QMetaObject::invokeMethod(
            context, [context, open] { openWhenFree(context, open); }, Qt::QueuedConnection);
        return;
    }
    if (g_deferrals == 0 && g_waiting.isEmpty()) {
        open();
        return;
    }
    g_waiting.append(Held{Dialog{}, open, context});
    if (g_deferrals == 0)
        queueShowWaiting();
}

void CommonError::runEnded()
{
    g_runEnded = true;
    dropWaiting();
}

void CommonError::runOpens()
{
    g_runEnded = false;
}

CommonError::Deferral::Deferral()
    : m_holds(DialogSeam::isGuiThread())
{
    if (m_holds)
        ++g_deferrals;
}

CommonError::Deferral::~Deferral()
{
    if (m_holds && --g_deferrals == 0)
        queueShowWaiting();
}
