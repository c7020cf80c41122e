#ifndef PRODUCTITEM_H
#define PRODUCTITEM_H

#include "records/personitem.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QXmlStreamReader>

// One alcohol product as EGAIS knows it, with what the workstation adds: the
// EAN barcode a register sells it by, whether the user entered it, and a
// product type telling an EGAIS product from beer.
class ProductItem
{
public:
    ProductItem();

    bool operator==(const ProductItem &other) const;
    bool operator!=(const ProductItem &other) const { return !(*this == other); }

    // Unpacked goods are sold by volume; their quantities count 1/10000 units.
    bool isUnpacked() const { return capacity == 0; }
    bool isBeer() const;

    // The text for the register display: capacity in litres and the name for
    // a product read from EGAIS, the name alone otherwise.
    static QString displayName(const ProductItem &product);

    // Read from (or before) the start of a Product element up to its end tag,
    // with the producer and importer in the first or second format.
    static ProductItem fromXml(QXmlStreamReader &reader);
    static ProductItem fromXml_v2(QXmlStreamReader &reader);

    // The lines of the product fragment, without the enclosing element.
    QStringList toXml() const;
    QStringList toXml_v2() const;

    // Takes the fields whose keys the map holds. Returns false when "name",
    // "capacity", "egaisCode" or "productCode" is missing or when a producer
    // or importer submap does not read.
    bool fromVariantMap(const QVariantMap &map);
    static ProductItem createFromVariantMap(const QVariantMap &map);
    QVariantMap toVariantMap() const;

    qint32 id;
    QString name;
    quint32 capacity; // millilitres; 0 for an unpacked product
    QString egaisCode;
    QString productCode;
    PersonItem producer;
    PersonItem importer;
    QString ean;
    bool userRec;
    qint32 productType; // 255 not set, 0 read from EGAIS, 1 beer

private:
    static ProductItem read(QXmlStreamReader &reader, bool secondVersion);
    QStringList lines(bool secondVersion) const;
};

#endif // PRODUCTITEM_H
