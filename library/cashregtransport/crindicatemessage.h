/*
 * Sends one display code to the register after four zero bytes, as a five-byte payload.
 */
#ifndef CRINDICATEMESSAGE_H
#define CRINDICATEMESSAGE_H

#include "cashregtransport/crgeneralrequest.h"

// Tells the register what to show its cashier.
class CrIndicateMessage : public CrGeneralRequest
{
public:
    static constexpr quint32 TypeCode = 0x11227766;

    enum Code : quint8 { ScanEan = 1, ScanPdf = 2, BillReset = 3 };

    explicit CrIndicateMessage(quint8 code)
        : CrGeneralRequest(TypeCode)
        , m_code(code)
    {
        buildFrame();
    }

    quint8 code() const { return m_code; }

    QByteArray buildFrame() override
    {
        m_data.clear();
        appendU32(m_data, 0);
        // For ScanPdf the payload is 00 00 00 00 02, and the sum byte is therefore 02 as well.
        appendU8(m_data, m_code);
        return CrGeneralRequest::buildFrame();
    }

private:
    quint8 m_code;
};

#endif // CRINDICATEMESSAGE_H
