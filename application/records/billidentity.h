#ifndef BILLIDENTITY_H
#define BILLIDENTITY_H

#include "records/billheader.h"

// What tells one cheque of a register from another: its register, shift and
// cheque numbers, its date to the second (as the bills table keeps it) and
// the counts and amounts of its header. A register that did not hear the
// answer to its close request asks again with every one of them unchanged;
// a register that did not close a cheque gives its number to the next one,
// whose date or amounts differ. Every place that takes a close request for a
// repeat (the register transports, the core, the bills table) asks this.
class BillIdentity
{
public:
    // No cheque's: equal only to another made from nothing.
    BillIdentity() = default;
    explicit BillIdentity(const BillHeader &header);

    bool isNull() const { return m_null; }
    quint64 crNumber() const { return m_header.crNumber; }
    quint32 billNumber() const { return m_header.billNumber; }
    // The header it was made from.
    const BillHeader &header() const { return m_header; }

    bool operator==(const BillIdentity &other) const;
    bool operator!=(const BillIdentity &other) const { return !(*this == other); }

private:
    bool m_null = true;
    BillHeader m_header;
    // The date in whole seconds since the epoch; -1 without a date.
    qint64 m_secs = -1;
};

#endif // BILLIDENTITY_H
