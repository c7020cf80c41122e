/*
 * Decodes a ping answer from fixed byte positions as soon as it is constructed; data that fails
 * the length check leaves the default values in place.
 */
#include "cashregtransport/m130pingresponse.h"

#include "interfaces/cashboxsettings.h"

M130PingResponse::M130PingResponse(const QByteArray &data)
    : M130GeneralResponse(data, Ping)
{
    M130PingResponse::parse();
}

void M130PingResponse::parse()
{
    if (!checkData(length))
        return;
    switch (byteAt(4)) {
    case 1:
        m_model = CashboxSettings::M_130;
        break;
    case 2:
        m_model = CashboxSettings::M_115;
        break;
    default:
        m_model = CashboxSettings::UNKNOWN;
    }
    m_crNumber = QString::fromLatin1(textAt(5, 16)).toULongLong();
    m_shiftNumber = quint16(bcdAt(23, 2));
    m_crDate = dateFromBcd(m_data.mid(25, 6));
    // The cast drops everything above 16 bits: 70000 becomes 4464.
    m_shiftBillNumber = quint16(bcdAt(31, 4));
    m_positionsCount = byteAt(35);
    m_alcPositionsCount = byteAt(36);
}
