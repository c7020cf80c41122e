/*
 * Builds a frame whose payload is four zero bytes, finished as soon as the object exists.
 */
#ifndef CRCANCELBILLREQUEST_H
#define CRCANCELBILLREQUEST_H

#include "cashregtransport/crgeneralrequest.h"

// Tells the register to cancel its open cheque.
class CrCancelBillRequest : public CrGeneralRequest
{
public:
    static constexpr quint32 TypeCode = 0x11223356;

    CrCancelBillRequest()
        : CrGeneralRequest(TypeCode)
    {
        buildFrame();
    }

    QByteArray buildFrame() override
    {
        // After a build m_data holds the whole frame, which a rebuild would otherwise wrap again.
        m_data.clear();
        appendU32(m_data, 0);
        return CrGeneralRequest::buildFrame();
    }
};

#endif // CRCANCELBILLREQUEST_H
