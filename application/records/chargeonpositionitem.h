#ifndef CHARGEONPOSITIONITEM_H
#define CHARGEONPOSITIONITEM_H

#include "records/informaitem.h"
#include "records/productitem.h"

#include <QStringList>

// A line of a charge-on act in the first EGAIS format: its number, the product,
// the quantity and the form-A information.
class ChargeOnPositionItem
{
public:
    ChargeOnPositionItem();

    bool operator==(const ChargeOnPositionItem &other) const;
    bool operator!=(const ChargeOnPositionItem &other) const { return !(*this == other); }

    quint32 identity() const { return m_identity; }
    void setIdentity(const quint32 &value) { m_identity = value; }
    ProductItem product() const { return m_product; }
    void setProduct(const ProductItem &value) { m_product = value; }
    quint32 quantity() const { return m_quantity; }
    void setQuantity(const quint32 &value) { m_quantity = value; }
    InformAItem informA() const { return m_informA; }
    void setInformA(const InformAItem &value) { m_informA = value; }

    // The `ain` lines of one position, without the enclosing element.
    QStringList toXml() const;

private:
    quint32 m_identity;
    ProductItem m_product;
    quint32 m_quantity;
    InformAItem m_informA;
};

#endif // CHARGEONPOSITIONITEM_H
