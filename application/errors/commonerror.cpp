#include "errors/commonerror.h"

#include "common/dialogseam.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringList>

namespace {

// GUI thread only: the texts whose error dialog is open.
QStringList g_open;

void show(qint16 code, const QString &message, const QString &fileName, qint16 line)
{
    if (g_open.contains(message))
        return;
    g_open << message;
    DialogSeam::error(code, message, fileName, line);
    g_open.removeOne(message);
}

} // namespace

void CommonError::raise(qint16 code, const QString &message, const QString &file, qint16 line)
{
    qWarning() << QStringLiteral("Error code %1").arg(code) << Qt::endl
               << QStringLiteral("message: %1").arg(message) << Qt::endl
               << QStringLiteral("in file %1 line %2").arg(file).arg(line);

    const QString fileName = QFileInfo(file).fileName();
    if (DialogSeam::isGuiThread()) {
        show(code, message, fileName, line);
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued into the GUI thread's event loop, as a queued signal would be.
    QMetaObject::invokeMethod(
        app, [=] { show(code, message, fileName, line); }, Qt::QueuedConnection);
}
