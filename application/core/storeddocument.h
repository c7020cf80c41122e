#ifndef STOREDDOCUMENT_H
#define STOREDDOCUMENT_H

#include "core/postingledger.h"

#include <QDate>
#include <QString>

// What the core and the form controller read of the row of a document they
// post to the UTM, a waybill or an act alike: how its sending stands and
// how the user knows it.
struct StoredDocument
{
    // False when there is no such row or it cannot be read.
    bool found = false;
    int utmState = 0;
    int srvState = 0;
    QString guid;
    QString number;
    QDate date;

    static StoredDocument load(PostingLedger::Kind kind, quint32 id);

    // "акт № 5 от 01.03.2016", "накладная № Р-1 от 01.03.2016".
    QString name(PostingLedger::Kind kind) const;
};

#endif // STOREDDOCUMENT_H
