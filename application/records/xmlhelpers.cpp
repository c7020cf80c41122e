#include "records/xmlhelpers.h"

QString readText(QXmlStreamReader &reader, QXmlStreamReader::ReadElementTextBehaviour behaviour)
{
    const QString text = reader.readElementText(behaviour);
    return text.isNull() ? QString(QLatin1String("")) : text;
}
