#ifndef CRFORCECLOSEBILLREQUEST_H
#define CRFORCECLOSEBILLREQUEST_H

#include "cashregtransport/crgeneralrequest.h"

// Orders the register to close its cheque with four amounts. Part of the
// protocol; the program does not send it.
class CrForceCloseBillRequest : public CrGeneralRequest
{
public:
    static constexpr quint32 TypeCode = 0x99775533;

    CrForceCloseBillRequest(qint64 first, qint64 second, qint64 third, qint64 fourth)
        : CrGeneralRequest(TypeCode)
        , m_values{first, second, third, fourth}
    {
        buildFrame();
    }

    QByteArray buildFrame() override
    {
        m_data.clear();
        appendU32(m_data, 0);
        for (qint64 value : m_values)
            appendU64(m_data, quint64(value));
        return CrGeneralRequest::buildFrame();
    }

private:
    qint64 m_values[4];
};

#endif // CRFORCECLOSEBILLREQUEST_H
