#ifndef FORMBITEM_H
#define FORMBITEM_H

#include "records/formbpositionitem.h"
#include "records/personitem.h"
#include "records/utmstoreditem.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QXmlStreamReader>

// The form-B registration document of a waybill ("FORMBREGINFO", version 2
// "FORM2REGINFO"): the waybill's EGAIS registration id and, per position, the
// form-B registration id EGAIS assigned.
class FormBItem : public UtmStoredItem
{
public:
    FormBItem();

    bool operator==(const FormBItem &other) const;
    bool operator!=(const FormBItem &other) const { return !(*this == other); }

    // Read a whole first or second version document as the UTM delivers it.
    // Malformed XML stops the reading (logged; the reader keeps its error
    // state) with what was read before it, positions included.
    static FormBItem fromXml(QXmlStreamReader &reader);
    static FormBItem fromXml_v2(QXmlStreamReader &reader);

    // The first entry of that identity, or null. The positions are made
    // unshared first, so the pointer may be used to change this record's
    // entry; it is valid until the list changes.
    FormBPositionItem *findPosition(const QString &identity);

    QString identity;
    QString wbRegId;
    QString wbNumber;
    QDate wbDate;
    PersonItem shipper;
    QList<FormBPositionItem> positions;

private:
    static FormBItem read(QXmlStreamReader &reader, bool secondVersion);
    void readHeader(QXmlStreamReader &reader, bool secondVersion);
    void readContent(QXmlStreamReader &reader, bool secondVersion);
};

using FormBList = QList<FormBItem>;

#endif // FORMBITEM_H
