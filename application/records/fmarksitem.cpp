/*
 * Collects the marks, date and registration id of a rest-barcodes reply in one forward pass over
 * the XML. Enclosing elements are simply walked through, so only the three leaf names matter and
 * their depth does not. The map form carries the id and the marks but not the date.
 */
#include "records/fmarksitem.h"

#include "records/xmlhelpers.h"

FMarksItem::FMarksItem()
    : m_formBRegId(QLatin1String(""))
{
}

bool FMarksItem::operator==(const FMarksItem &other) const
{
    return m_restsDate == other.m_restsDate && m_formBRegId == other.m_formBRegId
        && m_marks == other.m_marks;
}

FMarksItem FMarksItem::fromXml(QXmlStreamReader &reader)
{
    FMarksItem item;
    QStringList marks;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Copied to a string because reading the text moves the reader on, and the name is
            // compared again after that.
            const QString name = reader.name().toString();
            if (name != QLatin1String("RestsDate") && name != QLatin1String("Inform2RegId")
                && name != QLatin1String("amc"))
                continue;
            const QString text = readText(reader);
            // A text cut short by a fault is no mark and no id.
            if (reader.hasError())
                break;
            if (name == QLatin1String("RestsDate"))
                item.m_restsDate = QDateTime::fromString(text, Qt::ISODate);
            else if (name == QLatin1String("Inform2RegId"))
                item.m_formBRegId = text;
            else
                marks.append(text);
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Document")) {
            break;
        }
    }
    logXmlError(reader, "списка марок");
    // Reached after a fault too, so the marks completed before it are kept.
    item.m_marks = marks;
    return item;
}

QVariantMap FMarksItem::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("formBRegId"), m_formBRegId);
    // Turned into a list of variants, one per mark.
    map.insert(QStringLiteral("marks"), QVariant(m_marks).toList());
    return map;
}
