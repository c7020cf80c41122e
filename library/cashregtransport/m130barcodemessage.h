#ifndef M130BARCODEMESSAGE_H
#define M130BARCODEMESSAGE_H

#include "cashregtransport/m130generalrequest.h"

#include <QString>

// A scanned EAN code for the register, as one unit of the product.
class M130BarcodeMessage : public M130GeneralRequest
{
public:
    // status: 1 when the scanned excise mark is not yet in the open cheque,
    // 2 when it already is.
    M130BarcodeMessage(const QString &code, quint8 status);

    QByteArray buildFrame() override;

    QString code() const { return m_code; }
    quint8 status() const { return m_status; }

    // The code as the 18-digit number the register takes: 0 for a code that
    // is no decimal number or has more digits.
    static quint64 codeNumber(const QString &code);

private:
    QString m_code;
    quint8 m_status = 0;
};

#endif // M130BARCODEMESSAGE_H
