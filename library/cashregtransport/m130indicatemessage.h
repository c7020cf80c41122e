#ifndef M130INDICATEMESSAGE_H
#define M130INDICATEMESSAGE_H

#include "cashregtransport/m130generalrequest.h"

// What the register is to show its cashier.
class M130IndicateMessage : public M130GeneralRequest
{
public:
    enum Code : quint8 { AskEan13 = 1, AskPdf417 = 2, BillReset = 3 };

    explicit M130IndicateMessage(quint8 code);

    QByteArray buildFrame() override;

    quint8 code() const { return m_code; }

private:
    quint8 m_code = 0;
};

#endif // M130INDICATEMESSAGE_H
