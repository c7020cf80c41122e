/*
 * Turns a waybill record into the placeholder values shared by the three outgoing templates. The
 * version number steers the format of organisations, of positions and of the supplier, each chosen
 * separately; the header fields are the same for all three.
 */
#include "requests/waybillvalues.h"

namespace {

const QString DateFormat = QStringLiteral("yyyy-MM-dd");

// An optional header element: nothing at all for an empty value.
QString optionalElement(const QString &name, const QString &value)
{
    if (value.isEmpty())
        return QString();
    return QStringLiteral("<%1>%2</%1>").arg(name, XmlTemplate::escaped(value));
}

QStringList personLines(const PersonItem &person, int version)
{
    // Version 3 has no organisation format of its own here and shares the second one.
    return version == 1 ? person.toXml() : person.toXml_v2();
}

QStringList positionLines(const WaybillPositionItem &position, int version)
{
    switch (version) {
    case 1:
        return position.toXml();
    case 2:
        return position.toXml_v2();
    // Any number other than 1 or 2 ends up here, so a new version needs its own case.
    default:
        return position.toXml_v3();
    }
}

} // namespace

XmlTemplate WaybillValues::ofWaybill(const WaybillItem &waybill, int version)
{
    QStringList supplier;
    if (version == 1) {
        const QStringList lines = waybill.supplier.toXml();
        // The wrapper is added only around actual lines, so a supplier that yields none leaves no
        // empty Supplier element.
        if (!lines.isEmpty())
            supplier << QStringLiteral("<wb:Supplier>") << lines
                     << QStringLiteral("</wb:Supplier>");
    }

    QStringList positions;
    for (const WaybillPositionItem &position : waybill.positions) {
        positions << QStringLiteral("<wb:Position>");
        positions << positionLines(position, version);
        positions << QStringLiteral("</wb:Position>");
    }

    XmlTemplate values;
    // text() escapes plain values, whereas the Base and Note elements arrive already escaped and
    // go through xml(). Organisations and positions span several lines and therefore use lines().
    values.text(QStringLiteral("@IDENTITY@"), waybill.identity)
        .text(QStringLiteral("@NUMBER@"), waybill.number)
        .text(QStringLiteral("@DATE@"), waybill.date.toString(DateFormat))
        .text(QStringLiteral("@SHIPPING_DATE@"), waybill.shipDate.toString(DateFormat))
        .text(QStringLiteral("@TYPE@"), waybill.typeText())
        .lines(QStringLiteral("@SHIPPER@"), personLines(waybill.shipper, version))
        .lines(QStringLiteral("@CONSIGNEE@"), personLines(waybill.consignee, version))
        .lines(QStringLiteral("@SUPPLIER@"), supplier)
        .xml(QStringLiteral("@BASE@"), optionalElement(QStringLiteral("wb:Base"), waybill.base))
        .xml(QStringLiteral("@NOTE@"), optionalElement(QStringLiteral("wb:Note"), waybill.comment))
        .lines(QStringLiteral("@POSITIONS@"), positions);
    return values;
}
