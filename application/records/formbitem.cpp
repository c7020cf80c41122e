/*
 * Builds the registration record of a waybill from XML with nested loops over one shared reader.
 * Both public readers call read, which hands the Header and Content elements to their own methods
 * and passes the format version down to the shipper and position readers. Each loop consumes its
 * element up to the matching end tag, so the caller resumes just after it. An error in the reader
 * ends the loops from the inside out.
 */
#include "records/formbitem.h"

#include "records/xmlhelpers.h"

// The texts start empty rather than null, and stay so when their element is absent.
FormBItem::FormBItem()
    : identity(QLatin1String(""))
    , wbRegId(QLatin1String(""))
    , wbNumber(QLatin1String(""))
{
}

// The stored-item base is compared as well, so records with equal XML content can still differ.
bool FormBItem::operator==(const FormBItem &other) const
{
    return UtmStoredItem::operator==(other) && identity == other.identity
        && wbRegId == other.wbRegId && wbNumber == other.wbNumber && wbDate == other.wbDate
        && shipper == other.shipper && positions == other.positions;
}

FormBItem FormBItem::fromXml(QXmlStreamReader &reader)
{
    return read(reader, false);
}

FormBItem FormBItem::fromXml_v2(QXmlStreamReader &reader)
{
    return read(reader, true);
}

FormBItem FormBItem::read(QXmlStreamReader &reader, bool secondVersion)
{
    FormBItem item;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1String("Header"))
                item.readHeader(reader, secondVersion);
            else if (reader.name() == QLatin1String("Content"))
                item.readContent(reader, secondVersion);
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Document")) {
            break;
        }
    }
    // The header, content and position loops stop on an error without logging it; the reader keeps
    // the error, so it is still there to be reported here.
    logXmlError(reader, "справки Б");
    return item;
}

void FormBItem::readHeader(QXmlStreamReader &reader, bool secondVersion)
{
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // This refers to the reader's own data, so it is compared only before a branch reads
            // further.
            const QStringRef name = reader.name();
            if (name == QLatin1String("Identity"))
                identity = readText(reader);
            else if (name == QLatin1String("WBRegId"))
                wbRegId = readText(reader);
            else if (name == QLatin1String("WBNUMBER"))
                wbNumber = readText(reader);
            else if (name == QLatin1String("WBDate"))
                wbDate = QDate::fromString(readText(reader), QStringLiteral("yyyy-MM-dd"));
            else if (name == QLatin1String("Shipper"))
                shipper
                    = secondVersion ? PersonItem::fromXml_v2(reader) : PersonItem::fromXml(reader);
            // The other organisations are not the form B's: in the first
            // version each may name itself with an Identity of its own,
            // which would replace the one repeated of the waybill.
            else if (name == QLatin1String("Consignee") || name == QLatin1String("Supplier"))
                reader.skipCurrentElement();
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Header")) {
            break;
        }
    }
}

void FormBItem::readContent(QXmlStreamReader &reader, bool secondVersion)
{
    // Gathered apart and assigned at the end, so a Content element replaces the earlier positions
    // instead of adding to them.
    QList<FormBPositionItem> read;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("Position")) {
            // A position cut short by a fault is appended too, with the fields it had received.
            read << (secondVersion ? FormBPositionItem::fromXml_v2(reader)
                                   : FormBPositionItem::fromXml(reader));
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Content")) {
            break;
        }
    }
    positions = read;
}

// Duplicates are not looked for: the first match wins, in document order.
FormBPositionItem *FormBItem::findPosition(const QString &identity)
{
    for (FormBPositionItem &position : positions) {
        if (position.identity == identity)
            return &position;
    }
    return nullptr;
}
