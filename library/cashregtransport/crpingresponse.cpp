#include "cashregtransport/crpingresponse.h"

CrPingResponse::CrPingResponse(const QByteArray &bytes)
    : CrGeneralResponse(bytes, TypeCode)
{
    parse();
}

CrPingResponse::CrPingResponse(const CrGeneralResponse &general)
    : CrPingResponse(general.data())
{
}

void CrPingResponse::parse()
{
    m_crNumber = payloadU32(0);
    m_shiftNumber = payloadU16(4);
    m_crDate = payloadDateTime(6);
    m_globalBillNumber = payloadU32(12);
    m_shiftBillNumber = payloadU16(16);
    m_positionsCount = payloadU8(18);
    m_alcPositionsCount = payloadU8(19);
}
