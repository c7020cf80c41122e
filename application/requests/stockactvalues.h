#ifndef STOCKACTVALUES_H
#define STOCKACTVALUES_H

#include "records/actitem.h"
#include "requests/xmltemplate.h"

#include <QString>

// The placeholder values of the templates of the acts on the organisation's
// own stock: charge-on and write-off (warehouse and shop), the transfers
// between warehouse and shop, and the fixation of excise marks.
class StockActValues
{
public:
    // A comment of an act of types 4 to 7: "type|note", split at the first
    // bar. A comment without a bar is both the type and the note: the act
    // editors show it as the reason, so it goes out as the reason too. A type
    // that is no value of the EGAIS enumeration is sent as it stands, and the
    // UTM's refusal tells the user; no reason is ever made up here.
    struct Comment
    {
        QString type;
        QString note;
    };
    static Comment splitComment(const QString &comment);

    // "yyyy-MM-dd_<number>"; a null date gives "_<number>".
    static QString identity(const ActItem &act);

    // The values of actchargeon_v2.xml and actchargeonshop.xml (prefix ainp).
    static XmlTemplate chargeOn(const ActItem &act);
    // The values of actwriteoff_v2.xml and actwriteoffshop.xml (prefix awr).
    static XmlTemplate writeOff(const ActItem &act);
    // The values of acttransfertoshop.xml (prefix tts) and
    // acttransferfromshop.xml (prefix tfs).
    static XmlTemplate transfer(const ActItem &act, const QString &prefix);
    // The values of actfixbarcode_v3.xml and actunfixbarcode_v3.xml (prefix
    // awr): the comment whole as the note, the positions of the third format.
    static XmlTemplate fixation(const ActItem &act);

private:
    static XmlTemplate header(const ActItem &act);
    // "<prefix:Note>note</prefix:Note>" escaped; empty for an empty note.
    static QString note(const QString &prefix, const QString &text);
    // Every position's lines for the act's own type, each position wrapped
    // in <prefix:Position>.
    static QStringList positions(const ActItem &act, const QString &prefix, int version);
};

#endif // STOCKACTVALUES_H
