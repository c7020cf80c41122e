#ifndef CRPRINTLINEREQUEST_H
#define CRPRINTLINEREQUEST_H

#include "cashregtransport/crgeneralrequest.h"

// Asks the register to print a line of text. Part of the protocol; the
// program does not send it.
class CrPrintLineRequest : public CrGeneralRequest
{
public:
    static constexpr quint32 TypeCode = 0x22446688;

    explicit CrPrintLineRequest(const QString &text)
        : CrGeneralRequest(TypeCode)
        , m_text(text)
    {
        buildFrame();
    }

    QString text() const { return m_text; }

    QByteArray buildFrame() override
    {
        m_data.clear();
        appendU32(m_data, 0);
        m_data.append(nameField(m_text));
        return CrGeneralRequest::buildFrame();
    }

private:
    QString m_text;
};

#endif // CRPRINTLINEREQUEST_H
