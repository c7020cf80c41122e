/*
 * Turns an answer to a waybill into the values of the WayBillAct templates. The first version
 * takes separate fields and position lines prepared by the caller, while ofAct reads a whole act
 * for versions 2 and 3 and decides by its type whether positions are written. isAcceptText also
 * serves the requests as their test for a valid act type.
 */
#include "requests/waybillactvalues.h"

namespace {

const QString DateFormat = QStringLiteral("yyyy-MM-dd");

// Escapes the value but not the name, so the name must be a fixed tag. The result is markup, to be
// inserted with xml() or lines() and not with text().
QString element(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, XmlTemplate::escaped(value));
}

} // namespace

QString WaybillActValues::isAcceptText(int actType)
{
    switch (actType) {
    case ActItem::Confirmation:
        return QStringLiteral("Accepted");
    case ActItem::Rejection:
        return QStringLiteral("Rejected");
    case ActItem::Discrepancy:
        return QStringLiteral("Differences");
    default:
        return QString();
    }
}

XmlTemplate WaybillActValues::firstVersion(const QString &isAccept, const QString &actNumber,
                                           const QDate &actDate, const QString &wbRegId,
                                           const QString &note, const QStringList &positionLines)
{
    XmlTemplate values;
    // The note goes in as escaped text with no element of its own, since the template already
    // holds the Note tags.
    values.text(QStringLiteral("@ACCEPT_STATE@"), isAccept)
        .text(QStringLiteral("@ACT_NO@"), actNumber)
        .text(QStringLiteral("@ACT_DATE@"), actDate.toString(DateFormat))
        .text(QStringLiteral("@WBREG_ID@"), wbRegId)
        .text(QStringLiteral("@WB_NOTE@"), note)
        .lines(QStringLiteral("@POSITIONS@"), positionLines);
    return values;
}

QStringList WaybillActValues::firstVersionPositions(const QList<ActPositionItem> &positions)
{
    QStringList lines;
    // Writes every position it is given without looking at an act type, so the caller decides
    // whether positions belong in the document.
    for (const ActPositionItem &position : positions) {
        lines << QStringLiteral("<wa:Position>");
        lines << element(QStringLiteral("wa:Identity"), position.identity);
        lines << element(QStringLiteral("wa:InformBRegId"), position.currFormBRegId);
        // The stored quantity of an unpacked product is in ten-thousandths:
        // the document carries the quantity itself.
        lines << element(QStringLiteral("wa:RealQuantity"), position.quantityText());
        lines << QStringLiteral("</wa:Position>");
    }
    return lines;
}

XmlTemplate WaybillActValues::ofAct(const ActItem &act, int version)
{
    QStringList positionLines;
    // A confirmation or rejection goes out without positions even when the act holds some.
    if (act.type == ActItem::Discrepancy) {
        for (const ActPositionItem &position : act.positions) {
            positionLines << QStringLiteral("<wa:Position>");
            positionLines << (version == 3 ? position.toXml_v3(act.type)
                                           : position.toXml_v2(act.type));
            positionLines << QStringLiteral("</wa:Position>");
        }
    }
    // An empty description gives no Note element at all, rather than an empty one.
    const QString note = act.description.isEmpty()
        ? QString()
        : element(QStringLiteral("wa:Note"), act.description);

    XmlTemplate values;
    values.text(QStringLiteral("@ACCEPT_STATE@"), isAcceptText(act.type))
        .text(QStringLiteral("@ACT_NO@"), act.actNumber)
        .text(QStringLiteral("@ACT_DATE@"), act.actDate.toString(DateFormat))
        .text(QStringLiteral("@WBREG_ID@"), act.wbrId)
        .xml(QStringLiteral("@COMMENT@"), note)
        .lines(QStringLiteral("@POSITIONS@"), positionLines);
    return values;
}

QString WaybillActValues::lastMissingKey(const QVariantMap &parameters, const QStringList &keys)
{
    QString missing;
    for (const QString &key : keys) {
        // Each missing key overwrites the one before: with keys A, B, C and only B in the map, the
        // result is C. A key that is present with an empty value counts as given.
        if (!parameters.contains(key))
            missing = key;
    }
    return missing;
}
