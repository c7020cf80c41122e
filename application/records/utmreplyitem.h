#ifndef UTMREPLYITEM_H
#define UTMREPLYITEM_H

#include <QString>
#include <QXmlStreamReader>

// The UTM's answer to a posted document: an `A` element with the identifier
// the UTM gave the document (`url`; for a cheque, the address of its receipt)
// and the UTM's signature (`sign`). A field the answer lacked stays null.
class UtmReplyItem
{
public:
    UtmReplyItem() = default;

    bool operator==(const UtmReplyItem &other) const;
    bool operator!=(const UtmReplyItem &other) const { return !(*this == other); }

    // Reads up to the end of `A`, the end of the input or an XML error; the
    // reader keeps its error state for the caller to look at.
    static UtmReplyItem fromXml(QXmlStreamReader &reader);

    QString url;
    QString sign;
};

#endif // UTMREPLYITEM_H
