/*
 * Reads the cheque's totals, payments, shift and time from fixed offsets, once the length, first
 * byte and command have passed the check.
 */
#include "cashregtransport/m130closequeryresponse.h"

M130CloseQueryResponse::M130CloseQueryResponse()
    : M130CloseQueryResponse(QByteArray())
{
}

M130CloseQueryResponse::M130CloseQueryResponse(const QByteArray &data)
    : M130GeneralResponse(data, CloseQuery)
{
    M130CloseQueryResponse::parse();
}

M130CloseQueryResponse::M130CloseQueryResponse(const M130GeneralResponse &response)
    : M130CloseQueryResponse(response.data())
{
}

void M130CloseQueryResponse::parse()
{
    if (!checkData(length))
        return;
    m_billNumber = quint32(bcdAt(2, 4));
    m_operationType = byteAt(6);
    m_positionsCount = byteAt(7);
    m_alcPositionsCount = byteAt(8);
    m_nonAlcPositionsCount = byteAt(9);
    // Seven bytes hold up to fourteen digits, which fit a qint64 with room to spare.
    m_totalSumm = qint64(bcdAt(10, 7));
    m_totalDiscount = quint32(bcdAt(17, 7));
    m_totalExtras = quint32(bcdAt(24, 7));
    // Bytes 31 to 65, between the extras and the cash, are not read.
    m_paymentByCash = qint64(bcdAt(66, 7));
    m_paymentByCard = qint64(bcdAt(73, 7));
    m_shiftNumber = quint16(bcdAt(80, 2));
    m_crDate = dateFromBcd(m_data.mid(82, 6));
}
