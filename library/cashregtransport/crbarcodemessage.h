#ifndef CRBARCODEMESSAGE_H
#define CRBARCODEMESSAGE_H

#include "cashregtransport/crgeneralrequest.h"

// The product answer to a scanned code: what the register is to sell.
class CrBarcodeMessage : public CrGeneralRequest
{
public:
    static constexpr quint32 TypeCode = 0x11223344;

    enum Status : quint8 {
        SoldByEan = 0,
        AlcoholWithMark = 1,
        MarkInBill = 2,
        MarkSoldBefore = 4,
    };

    // code: the scanned code as decimal digits (0 when it is none); name in
    // IBM866, cut to 24 bytes; productId -1 (not found) is sent as 0; price
    // in hundredths.
    CrBarcodeMessage(const QString &code, quint8 status, const QString &name, quint32 flags,
                     qint32 productId, quint8 section, quint32 price);

    QString code() const { return m_code; }
    quint8 status() const { return m_status; }
    QString name() const { return m_name; }
    quint32 flags() const { return m_flags; }
    qint32 productId() const { return m_productId; }
    quint8 section() const { return m_section; }
    quint32 price() const { return m_price; }

    QByteArray buildFrame() override;

    // Quantity of every answer: one item, in thousandths.
    static constexpr quint32 Quantity = 1000;
    // Set in the flags byte when the answer carries both price and section.
    static constexpr quint8 PriceAndSectionFlag = 0x80;

private:
    QString m_code;
    quint8 m_status;
    QString m_name;
    quint32 m_flags;
    qint32 m_productId;
    quint8 m_section;
    quint32 m_price;
};

#endif // CRBARCODEMESSAGE_H
