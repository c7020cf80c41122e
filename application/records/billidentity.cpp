#include "records/billidentity.h"

BillIdentity::BillIdentity(const BillHeader &header, const QList<BillPositionItem> &bottles)
    : m_null(false)
    , m_header(header)
    , m_date(documentDate(header.crDate))
    , m_bottles(bottles)
{
}

BillIdentity BillIdentity::withBottlesUnknown(const BillHeader &header)
{
    BillIdentity identity(header, {});
    identity.m_bottlesKnown = false;
    return identity;
}

QString BillIdentity::documentDate(const QDateTime &date)
{
    return date.toString(QStringLiteral("ddMMyyHHmm"));
}

int BillIdentity::bottleCount() const
{
    return m_bottlesKnown ? m_bottles.size() : m_header.alcPositionsCount;
}

bool BillIdentity::operator==(const BillIdentity &other) const
{
    if (m_null || other.m_null)
        return m_null == other.m_null;
    const BillHeader &a = m_header;
    const BillHeader &b = other.m_header;
    if (a.crNumber != b.crNumber || a.shiftNumber != b.shiftNumber || a.billNumber != b.billNumber
        || m_date != other.m_date)
        return false;
    // Without the bottles, the sum of the cheque stands for their prices:
    // as many bottles at other prices are another document.
    // The register counts them in one byte: 256 bottles come as 0.
    if (!m_bottlesKnown || !other.m_bottlesKnown)
        return (bottleCount() - other.bottleCount()) % 256 == 0 && a.totalSumm == b.totalSumm;
    if (m_bottles.size() != other.m_bottles.size())
        return false;
    for (int i = 0; i < m_bottles.size(); ++i) {
        const BillPositionItem &x = m_bottles.at(i);
        const BillPositionItem &y = other.m_bottles.at(i);
        if (x.pdf != y.pdf || x.ean != y.ean || x.price != y.price)
            return false;
    }
    return true;
}
