/*
 * Reads a registered position from fixed payload offsets; both constructors that take a frame end
 * in parse(), while the default one leaves the fields to the setters.
 */
#include "cashregtransport/crbarcoderesponse.h"

CrBarcodeResponse::CrBarcodeResponse()
    : CrGeneralResponse(QByteArray(), TypeCode)
{
}

CrBarcodeResponse::CrBarcodeResponse(const QByteArray &bytes)
    : CrGeneralResponse(bytes, TypeCode)
{
    parse();
}

CrBarcodeResponse::CrBarcodeResponse(const CrGeneralResponse &general)
    : CrBarcodeResponse(general.data())
{
}

void CrBarcodeResponse::parse()
{
    m_crNumber = payloadU32(0);
    m_billNumber = payloadU32(4);
    m_position = payloadU8(8);
    m_ok = payloadU8(9) == 0;
    m_operation = payloadU8(10);
    m_alcohol = payloadU8(11) != 0;
    m_productCode = payloadU32(12);
    // Eight bytes at 16 that the program does not use.
    m_quantity = payloadU32(24);
    // The same 32 bits read as signed: 0xFFFFFFFF gives -1.
    m_price = qint32(payloadU32(28));
    m_sum = payloadU32(32);
    // The 24-byte field ends at 60, where the section follows.
    m_text = payloadText(36);
    m_section = payloadU8(60);
}
