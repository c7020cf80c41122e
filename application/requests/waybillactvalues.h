#ifndef WAYBILLACTVALUES_H
#define WAYBILLACTVALUES_H

#include "records/actitem.h"
#include "requests/xmltemplate.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

// The placeholder values of the WayBillAct templates, shared by the act
// requests of the three document versions.
class WaybillActValues
{
public:
    // The IsAccept text of act types 1 to 3 ("Accepted", "Rejected",
    // "Differences"); empty for any other type.
    static QString isAcceptText(int actType);

    // The values of TTNAct.xml: its Note element is always present.
    static XmlTemplate firstVersion(const QString &isAccept, const QString &actNumber,
                                    const QDate &actDate, const QString &wbRegId,
                                    const QString &note, const QStringList &positionLines);
    // The first version's own position lines of an act of differences.
    static QStringList firstVersionPositions(const QList<ActPositionItem> &positions);

    // The values of waybillact_v2.xml (version 2) or waybillact_v3.xml
    // (version 3): a Note element only for a comment, positions only for an
    // act of differences, written by the version's position writer.
    static XmlTemplate ofAct(const ActItem &act, int version);

    // The last of the keys that the map lacks; empty when it has them all.
    static QString lastMissingKey(const QVariantMap &parameters, const QStringList &keys);
};

#endif // WAYBILLACTVALUES_H
