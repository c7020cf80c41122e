#ifndef ADDRESSITEM_H
#define ADDRESSITEM_H

#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

// The address of an organisation as EGAIS documents carry it: eleven texts of
// an `address` element. A new record holds empty (not null) texts.
class AddressItem
{
public:
    AddressItem();

    bool operator==(const AddressItem &other) const;
    bool operator!=(const AddressItem &other) const { return !(*this == other); }

    // Reads from the start tag of an address up to its end tag; known names
    // are found at any depth. An XML error ends the reading with what was read.
    static AddressItem fromXml(QXmlStreamReader &reader);

    // The lines between "<oref:address>" and "</oref:address>" of the first
    // and the second EGAIS format.
    QStringList toXml() const;
    QStringList toXml_v2() const;

    QString countryCode;
    QString postal;
    QString regionCode;
    QString area;
    QString city;
    QString place;
    QString street;
    QString house;
    QString building;
    QString liter;
    QString description;
};

#endif // ADDRESSITEM_H
