/*
 * Frames a yes-or-no verdict as nine payload bytes: eight zeros, then the result.
 */
#ifndef CRCLOSEQUERYREQUEST_H
#define CRCLOSEQUERYREQUEST_H

#include "cashregtransport/crgeneralrequest.h"

// The computer's answer to the register's request to close its cheque.
class CrCloseQueryRequest : public CrGeneralRequest
{
public:
    static constexpr quint32 TypeCode = 0x88776655;

    explicit CrCloseQueryRequest(bool allowed)
        : CrGeneralRequest(TypeCode)
        , m_allowed(allowed)
    {
        // Runs after m_allowed is set, since the override reads it.
        buildFrame();
    }

    bool allowed() const { return m_allowed; }

    QByteArray buildFrame() override
    {
        m_data.clear();
        appendU32(m_data, 0);
        appendU32(m_data, 0);
        // Zero means allowed, so the flag is inverted: true is sent as 0, false as 1.
        appendU8(m_data, m_allowed ? 0 : 1);
        return CrGeneralRequest::buildFrame();
    }

private:
    bool m_allowed;
};

#endif // CRCLOSEQUERYREQUEST_H
