#include "errors/commonerror.h"

#include "common/dialogseam.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>

void CommonError::raise(qint16 code, const QString &message, const QString &file, qint16 line)
{
    qWarning() << QStringLiteral("Error code %1").arg(code) << Qt::endl
               << QStringLiteral("message: %1").arg(message) << Qt::endl
               << QStringLiteral("in file %1 line %2").arg(file).arg(line);

    const QString fileName = QFileInfo(file).fileName();
    if (DialogSeam::isGuiThread()) {
        DialogSeam::error(code, message, fileName, line);
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued into the GUI thread's event loop, as a queued signal would be.
    QMetaObject::invokeMethod(
        app, [=] { DialogSeam::error(code, message, fileName, line); }, Qt::QueuedConnection);
}
