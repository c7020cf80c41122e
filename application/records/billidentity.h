#ifndef BILLIDENTITY_H
#define BILLIDENTITY_H

#include "records/billheader.h"
#include "records/billpositionitem.h"

#include <QDateTime>
#include <QList>
#include <QString>

// What a cheque posts to the UTM, and so what tells one cheque from another:
// its register, shift and cheque numbers, its date as the cheque document
// gives it (to the minute) and its bottles (mark, EAN and price, in order).
// Two close requests that would post the same document are one cheque (a
// register that did not hear its answer asks again, perhaps with the payment
// split otherwise); one that would post another document is another cheque
// (a register that did not close a cheque gives its number to the next one).
// The header's counts and amounts are not posted and tell nothing here, but
// for the total sum where the bottles are not known (withBottlesUnknown). Every
// place that takes a close request for a repeat (the register transports,
// the core, the bills table) asks this.
class BillIdentity
{
public:
    // No cheque's: equal only to another made from nothing.
    BillIdentity() = default;
    BillIdentity(const BillHeader &header, const QList<BillPositionItem> &bottles);
    // A close request whose bottles are not known where it is judged: a
    // register transport's copy of the cheque does not count them (they went
    // on with an earlier request of the cheque, or to another transport). It
    // is taken for a cheque of the same numbers, date and total sum with as
    // many bottles as the header counts alcohol positions, modulo 256 as the
    // register counts them: the register reports every bottle it registers,
    // and none came.
    static BillIdentity withBottlesUnknown(const BillHeader &header);

    // The cheque's date as its document to the UTM gives it.
    static QString documentDate(const QDateTime &date);

    bool isNull() const { return m_null; }
    quint64 crNumber() const { return m_header.crNumber; }
    quint32 billNumber() const { return m_header.billNumber; }
    // The header it was made from.
    const BillHeader &header() const { return m_header; }
    // Empty when not known.
    const QList<BillPositionItem> &bottles() const { return m_bottles; }

    // The same document; with the bottles of either not known, the same
    // numbers, date and total sum and as many bottles (modulo 256).
    bool operator==(const BillIdentity &other) const;
    bool operator!=(const BillIdentity &other) const { return !(*this == other); }

private:
    int bottleCount() const;

    bool m_null = true;
    bool m_bottlesKnown = true;
    BillHeader m_header;
    QString m_date;
    QList<BillPositionItem> m_bottles;
};

#endif // BILLIDENTITY_H
