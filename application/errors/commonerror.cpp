#include "errors/commonerror.h"

#include "common/dialogseam.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QList>
#include <QMetaObject>
#include <QStringList>

namespace {

struct Dialog
{
    qint16 code;
    QString message;
    QString fileName;
    qint16 line;
};

// GUI thread only: the texts whose error dialog is open, the deferrals alive
// and the dialogs that wait for them.
QStringList g_open;
int g_deferrals = 0;
QList<Dialog> g_waiting;

bool isWaiting(const QString &message)
{
    for (const Dialog &waiting : qAsConst(g_waiting)) {
        if (waiting.message == message)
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

void showOrWait(const Dialog &dialog)
{
    if (g_deferrals > 0) {
        // The same text waiting already gets its one box.
        if (!isWaiting(dialog.message))
            g_waiting.append(dialog);
        return;
    }
    show(dialog);
}

void showWaiting()
{
    // One at a time: a dialog's loop may run work that defers again, and
    // what waits then opens when that work ends.
    while (g_deferrals == 0 && !g_waiting.isEmpty()) {
        const Dialog next = g_waiting.takeFirst();
        show(next);
    }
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
    QMetaObject::invokeMethod(
        app, [dialog] { showOrWait(dialog); }, Qt::QueuedConnection);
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
        showWaiting();
}
