#ifndef M130WAITQRRESPONSE_H
#define M130WAITQRRESPONSE_H

#include "cashregtransport/m130generalresponse.h"

// The register asks for the next block of the QR transfer of a cheque.
class M130WaitQrResponse : public M130GeneralResponse
{
public:
    static const int length = 8;

    explicit M130WaitQrResponse(const QByteArray &data);
    explicit M130WaitQrResponse(const M130GeneralResponse &response);

    void parse() override;

    quint32 billNumber() const { return m_billNumber; }
    quint16 block() const { return m_block; }
    // Not in the data: the transport sets the number of its register.
    quint64 crNumber() const { return m_crNumber; }
    void setCrNumber(quint64 value) { m_crNumber = value; }

private:
    quint32 m_billNumber = 0;
    quint16 m_block = 0;
    quint64 m_crNumber = 0;
};

#endif // M130WAITQRRESPONSE_H
