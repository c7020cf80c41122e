/*
 * Reads the cheque and block numbers out of the register's request while the object is
 * constructed.
 */
#include "cashregtransport/m130waitqrresponse.h"

M130WaitQrResponse::M130WaitQrResponse(const QByteArray &data)
    : M130GeneralResponse(data, WaitQr)
{
    M130WaitQrResponse::parse();
}

M130WaitQrResponse::M130WaitQrResponse(const M130GeneralResponse &response)
    : M130WaitQrResponse(response.data())
{
}

void M130WaitQrResponse::parse()
{
    // On a failed check both numbers stay 0.
    if (!checkData(length))
        return;
    m_billNumber = quint32(bcdAt(2, 4));
    m_block = quint16(bcdAt(6, 2));
}
