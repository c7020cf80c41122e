#ifndef ACTPOSITIONITEM_H
#define ACTPOSITIONITEM_H

#include "records/informaitem.h"
#include "records/productitem.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QXmlStreamReader>

// One line of an act: the product, how much of it, against which form-B
// registration, with the form-A information of a charge-on act and the
// excise marks of the line.
//
// The unit of `quantity` follows the product: 1/10000 units for an unpacked
// product (capacity 0, also the default product), whole pieces otherwise.
class ActPositionItem
{
public:
    ActPositionItem();

    bool operator==(const ActPositionItem &other) const;
    bool operator!=(const ActPositionItem &other) const { return !(*this == other); }

    // The quantity as EGAIS documents carry it.
    QString quantityText() const;

    // Read one position of a first, second or third version act on a
    // waybill, from the start tag of `Position` up to its end tag. The real
    // quantity is taken in the unit of the position's product, which is the
    // default (unpacked) product here: "12.0000" gives 120000, read back as
    // "12.0000". The third version also brings the line's excise marks.
    static ActPositionItem fromXml(QXmlStreamReader &reader);
    static ActPositionItem fromXml_v2(QXmlStreamReader &reader);
    static ActPositionItem fromXml_v3(QXmlStreamReader &reader);

    void clearMarks() { marks.clear(); }
    void appendMark(const QString &mark) { marks.append(mark); }

    // The lines of the position for an act of that type in the first, second
    // or third document version; an empty list for a type the version does
    // not write.
    QStringList toXml(int actType) const;
    QStringList toXml_v2(int actType) const;
    QStringList toXml_v3(int actType) const;

    // The flat form of the maker's server: marks go out under "fmarks" and
    // are read from "marks" (or from "fmarks" when the map has no "marks");
    // form-A data is read from the "formA..." keys and not written.
    bool fromVariantMap(const QVariantMap &map);
    QVariantMap toVariantMap() const;

    // The nested form: form-A data under "informA", marks under "fmarks".
    // False when "identity", "quantity" or "currFormBRegId" is missing or the
    // product map is rejected; the keys present are applied all the same.
    bool fromNestedVariantMap(const QVariantMap &map);
    QVariantMap toNestedVariantMap() const;

    qint32 id; // 0 while not stored
    ProductItem product;
    QString identity;
    QString currFormBRegId;
    quint32 quantity;
    InformAItem informA;
    QStringList marks;

private:
    static ActPositionItem read(QXmlStreamReader &reader, int version);
    QVariantMap commonMap() const;
};

#endif // ACTPOSITIONITEM_H
