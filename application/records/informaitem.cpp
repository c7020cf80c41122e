/*
 * Converts the form-A data of an act line to XML lines and to and from a variant map. Dates pass
 * through one helper on the way out, so both forms write them alike, with a null date as empty
 * text. The XML leaves out unset fixation fields, while the map holds every key, which lets the
 * map reader clear a field as well as fill it.
 */
#include "records/informaitem.h"

#include "records/maplookup.h"

namespace {

QString dateText(const QDate &date)
{
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd"))
                          : QString(QLatin1String(""));
}

// The value is escaped, so "A&B" goes out as "A&amp;B". Both arguments are put in by a single arg
// call, so a "%1" inside the value stays as it is.
QString line(const char *element, const QString &value)
{
    return QStringLiteral("<iab:%1>%2</iab:%1>").arg(QLatin1String(element), value.toHtmlEscaped());
}

} // namespace

InformAItem::InformAItem()
    : m_quantity(0)
    , m_ttnNumber(QLatin1String(""))
    , m_egaisFixNumber(QLatin1String(""))
{
}

bool InformAItem::operator==(const InformAItem &other) const
{
    return m_quantity == other.m_quantity && m_bottlingDate == other.m_bottlingDate
        && m_ttnNumber == other.m_ttnNumber && m_ttnDate == other.m_ttnDate
        && m_egaisFixNumber == other.m_egaisFixNumber && m_egaisFixDate == other.m_egaisFixDate;
}

QStringList InformAItem::toXml() const
{
    QStringList lines;
    lines << line("Quantity", QString::number(m_quantity));
    lines << line("BottlingDate", dateText(m_bottlingDate));
    lines << line("TTNNumber", m_ttnNumber);
    // A null date still gives a line here, with an empty element, unlike the fixation date below.
    lines << line("TTNDate", dateText(m_ttnDate));
    if (!m_egaisFixNumber.isEmpty())
        lines << line("EGAISFixNumber", m_egaisFixNumber);
    if (m_egaisFixDate.isValid())
        lines << line("EGAISFixDate", dateText(m_egaisFixDate));
    return lines;
}

QStringList InformAItem::toXml_v2() const
{
    return toXml();
}

QVariantMap InformAItem::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("qty"), m_quantity);
    map.insert(QStringLiteral("bottlingDate"), dateText(m_bottlingDate));
    map.insert(QStringLiteral("ttnNumber"), m_ttnNumber);
    map.insert(QStringLiteral("ttnDate"), dateText(m_ttnDate));
    map.insert(QStringLiteral("egaisFixNumber"), m_egaisFixNumber);
    map.insert(QStringLiteral("egaisFixDate"), dateText(m_egaisFixDate));
    return map;
}

// Fields whose key is absent keep their present value, so a partial map updates the record instead
// of resetting it.
void InformAItem::fromVariantMap(const QVariantMap &map)
{
    MapLookup field(map);
    // value() takes no key: it belongs to the has() before it, so date() must be called right
    // after the has() of its own key. An empty or unreadable text gives a null date.
    const auto date
        = [&field]() { return QDate::fromString(field.value().toString(), Qt::ISODate); };

    if (field.has("qty"))
        m_quantity = static_cast<quint32>(field.value().toInt());
    if (field.has("bottlingDate"))
        m_bottlingDate = date();
    if (field.has("ttnNumber"))
        m_ttnNumber = field.value().toString();
    if (field.has("ttnDate"))
        m_ttnDate = date();
    if (field.has("egaisFixNumber"))
        m_egaisFixNumber = field.value().toString();
    if (field.has("egaisFixDate"))
        m_egaisFixDate = date();
}
