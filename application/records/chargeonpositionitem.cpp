/*
 * Holds one line of an act and writes it as a flat list of XML lines: ten fixed ones, with the
 * lines of the product and of the form-A record placed between their own tags.
 */
#include "records/chargeonpositionitem.h"

ChargeOnPositionItem::ChargeOnPositionItem()
    : m_identity(0)
    , m_quantity(0)
{
}

bool ChargeOnPositionItem::operator==(const ChargeOnPositionItem &other) const
{
    return m_identity == other.m_identity && m_product == other.m_product
        && m_quantity == other.m_quantity && m_informA == other.m_informA;
}

QStringList ChargeOnPositionItem::toXml() const
{
    QStringList lines;
    lines << QStringLiteral("<ain:Identity>%1</ain:Identity>").arg(m_identity);
    lines << QStringLiteral("<ain:Product>");
    lines << m_product.toXml();
    lines << QStringLiteral("</ain:Product>");
    // A plain whole number without decimals: 12 is written as 12, not as 12.0000.
    lines << QStringLiteral("<ain:Quantity>%1</ain:Quantity>").arg(m_quantity);
    lines << QStringLiteral("<ain:InformAB>") << QStringLiteral("<ain:InformABReg>")
          << QStringLiteral("<ain:InformA>");
    lines << m_informA.toXml();
    lines << QStringLiteral("</ain:InformA>") << QStringLiteral("</ain:InformABReg>")
          << QStringLiteral("</ain:InformAB>");
    return lines;
}
