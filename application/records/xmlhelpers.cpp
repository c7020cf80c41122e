/*
 * Turns null element texts into empty ones and logs where an XML reader failed.
 */
#include "records/xmlhelpers.h"

#include <QDebug>

QString readText(QXmlStreamReader &reader, QXmlStreamReader::ReadElementTextBehaviour behaviour)
{
    const QString text = reader.readElementText(behaviour);
    // An empty literal makes a non-null QString, so later isNull() tests cannot mistake an empty
    // element for an unset field.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

void logXmlError(const QXmlStreamReader &reader, const char *what)
{
    if (!reader.hasError())
        return;
    qWarning().noquote() << QStringLiteral("Ошибка разбора XML %1: %2 (строка %3, позиция %4)")
                                .arg(QString::fromUtf8(what), reader.errorString())
                                .arg(reader.lineNumber())
                                .arg(reader.columnNumber());
}
