/*
 * Reads a registered position from fixed offsets; a failed check returns before the first field,
 * so they all keep their zero defaults.
 */
#include "cashregtransport/m130barcoderesponse.h"

M130BarcodeResponse::M130BarcodeResponse()
    : M130BarcodeResponse(QByteArray())
{
}

M130BarcodeResponse::M130BarcodeResponse(const QByteArray &data)
    : M130GeneralResponse(data, Barcode)
{
    M130BarcodeResponse::parse();
}

M130BarcodeResponse::M130BarcodeResponse(const M130GeneralResponse &response)
    : M130BarcodeResponse(response.data())
{
}

void M130BarcodeResponse::parse()
{
    if (!checkData(length))
        return;
    m_ok = byteAt(2) == 0;
    // Four bytes give eight digits, lowest pair first: 78 56 34 12 is cheque 12345678.
    m_billNumber = quint32(bcdAt(4, 4));
    m_position = byteAt(8);
    m_operation = byteAt(9);
    m_alcohol = byteAt(10) != 0;
    m_productCode = quint32(bcdAt(11, 2));
    // Ten digits each, kept in 32 bits as the cheque position keeps them.
    m_quantity = quint32(bcdAt(22, 5));
    m_price = qint32(quint32(bcdAt(27, 5)));
    m_sum = quint32(bcdAt(32, 5));
    // The 32 bytes from 37 end just before the section byte at 69.
    m_text = QString::fromUtf8(textAt(37, 32));
    m_section = bcdByte(byteAt(69));
}
