/*
 * Decodes a cheque header from fixed payload offsets; the base has checked the frame before
 * parse() runs, but a failed sum does not stop it.
 */
#include "cashregtransport/crclosequeryresponse.h"

// Nothing to parse: the fields keep their initial zeros until the setters are used.
CrCloseQueryResponse::CrCloseQueryResponse()
    : CrGeneralResponse(QByteArray(), TypeCode)
{
}

CrCloseQueryResponse::CrCloseQueryResponse(const QByteArray &bytes)
    : CrGeneralResponse(bytes, TypeCode)
{
    parse();
}

CrCloseQueryResponse::CrCloseQueryResponse(const CrGeneralResponse &general)
    : CrCloseQueryResponse(general.data())
{
}

void CrCloseQueryResponse::parse()
{
    m_crNumber = payloadU32(0);
    m_billNumber = payloadU32(4);
    m_operationType = payloadU8(8);
    m_positionsCount = payloadU8(9);
    m_alcPositionsCount = payloadU8(10);
    m_nonAlcPositionsCount = payloadU8(11);
    m_totalSumm = qint64(payloadU64(12));
    m_totalDiscount = payloadU32(20);
    m_totalExtras = payloadU32(24);
    // Five 32-bit values at 28 that the program does not use.
    m_paymentByCash = qint64(payloadU64(48));
    m_paymentByCard = qint64(payloadU64(56));
    m_shiftNumber = payloadU16(64);
    // Six bytes from offset 66 end at 72, which is PayloadSize.
    m_crDate = payloadDateTime(66);
}
