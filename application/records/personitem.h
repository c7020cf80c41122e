#ifndef PERSONITEM_H
#define PERSONITEM_H

#include "records/addressitem.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QXmlStreamReader>

// An organisation as EGAIS knows it (shipper, consignee, supplier, producer,
// importer): its requisites, address and the waybill format it works with.
class PersonItem
{
public:
    // The element that wraps an organisation in the second EGAIS format.
    enum PersonKind { UL = 0, FL = 1, TS = 2, FO = 3 };

    PersonItem();

    bool operator==(const PersonItem &other) const;
    bool operator!=(const PersonItem &other) const { return !(*this == other); }

    // Read from the start tag of the organisation element (Shipper, Producer,
    // Client, ...) up to the end tag of the same local name. The second
    // version also takes VersionWB into wbVersion: 3 for "WayBill_v3", 2 for
    // "WayBill_v2", 1 for any other text.
    static PersonItem fromXml(QXmlStreamReader &reader);
    static PersonItem fromXml_v2(QXmlStreamReader &reader);

    bool isEaeuCountry() const;
    PersonKind kind() const;
    QString kindText() const;

    // The lines of the first and second format fragments, without the
    // enclosing element; none when clientRegId is empty.
    QStringList toXml() const;
    QStringList toXml_v2() const;

    QVariantMap toVariantMap() const;
    // Takes the fields whose keys the map holds. Returns whether the map held
    // any of them, that is whether an organisation was read at all.
    bool fromVariantMap(const QVariantMap &map);
    static PersonItem createFromVariantMap(const QVariantMap &map);

    qint32 id;
    QString inn;
    QString kpp;
    QString clientRegId;
    QString fullName;
    QString shortName;
    AddressItem address;
    qint32 wbVersion;

private:
    static PersonItem read(QXmlStreamReader &reader, bool secondVersion);
};

#endif // PERSONITEM_H
