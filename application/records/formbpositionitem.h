#ifndef FORMBPOSITIONITEM_H
#define FORMBPOSITIONITEM_H

#include <QString>
#include <QXmlStreamReader>

// One entry of a form-B registration document: a waybill position's identity
// and the form-B (F2) registration id that EGAIS gave that position.
class FormBPositionItem
{
public:
    FormBPositionItem();

    bool operator==(const FormBPositionItem &other) const;
    bool operator!=(const FormBPositionItem &other) const { return !(*this == other); }

    // Read from the start tag of a first or second version `Position` up to
    // its end tag.
    static FormBPositionItem fromXml(QXmlStreamReader &reader);
    static FormBPositionItem fromXml_v2(QXmlStreamReader &reader);

    QString identity;
    QString formBRegId;

private:
    static FormBPositionItem read(QXmlStreamReader &reader, bool secondVersion);
};

#endif // FORMBPOSITIONITEM_H
