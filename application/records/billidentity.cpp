#include "records/billidentity.h"

BillIdentity::BillIdentity(const BillHeader &header)
    : m_null(false)
    , m_header(header)
    , m_secs(header.crDate.isValid() ? header.crDate.toSecsSinceEpoch() : -1)
{
}

bool BillIdentity::operator==(const BillIdentity &other) const
{
    const BillHeader &a = m_header;
    const BillHeader &b = other.m_header;
    return m_null == other.m_null && a.crNumber == b.crNumber && a.shiftNumber == b.shiftNumber
        && a.billNumber == b.billNumber && m_secs == other.m_secs
        && a.operationType == b.operationType && a.positionsCount == b.positionsCount
        && a.alcPositionsCount == b.alcPositionsCount
        && a.nonAlcPositionsCount == b.nonAlcPositionsCount && a.totalSumm == b.totalSumm
        && a.totalDiscount == b.totalDiscount && a.totalExtras == b.totalExtras
        && a.paymentByCash == b.paymentByCash && a.paymentByCard == b.paymentByCard;
}
