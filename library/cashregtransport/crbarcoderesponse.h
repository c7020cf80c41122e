#ifndef CRBARCODERESPONSE_H
#define CRBARCODERESPONSE_H

#include "cashregtransport/crgeneralresponse.h"

#include <QString>

// The M180 register's report of a position it registered in its open
// cheque. Made from the received frame, or built by hand with the setters.
class CrBarcodeResponse : public CrGeneralResponse
{
public:
    static constexpr quint32 TypeCode = 0x44332211;
    static constexpr int PayloadSize = 62;

    CrBarcodeResponse();
    explicit CrBarcodeResponse(const QByteArray &bytes);
    explicit CrBarcodeResponse(const CrGeneralResponse &general);

    void parse() override;

    // The payload holds every field; a shorter one reads as zeros, which
    // would be a registered position.
    bool isComplete() const { return payloadLength() >= PayloadSize; }

    quint32 crNumber() const { return m_crNumber; }
    void setCrNumber(quint32 value) { m_crNumber = value; }
    quint32 billNumber() const { return m_billNumber; }
    void setBillNumber(quint32 value) { m_billNumber = value; }
    quint8 position() const { return m_position; }
    void setPosition(quint8 value) { m_position = value; }
    // The register's result byte was 0: the position is registered.
    bool ok() const { return m_ok; }
    void setOk(bool value) { m_ok = value; }
    // 0 sale, 1 return, any other value cancellation.
    quint8 operation() const { return m_operation; }
    void setOperation(quint8 value) { m_operation = value; }
    bool alcohol() const { return m_alcohol; }
    void setAlcohol(bool value) { m_alcohol = value; }
    quint32 productCode() const { return m_productCode; }
    void setProductCode(quint32 value) { m_productCode = value; }
    // Thousandths.
    quint32 quantity() const { return m_quantity; }
    void setQuantity(quint32 value) { m_quantity = value; }
    // Hundredths.
    qint32 price() const { return m_price; }
    void setPrice(qint32 value) { m_price = value; }
    // Hundredths.
    quint32 sum() const { return m_sum; }
    void setSum(quint32 value) { m_sum = value; }
    // The product name, from a 24-byte Latin-1 field ended by a zero byte.
    QString text() const { return m_text; }
    void setText(const QString &value) { m_text = value; }
    quint8 section() const { return m_section; }
    void setSection(quint8 value) { m_section = value; }

private:
    quint32 m_crNumber = 0;
    quint32 m_billNumber = 0;
    quint8 m_position = 0;
    bool m_ok = false;
    quint8 m_operation = 0;
    bool m_alcohol = false;
    quint32 m_productCode = 0;
    quint32 m_quantity = 0;
    qint32 m_price = 0;
    quint32 m_sum = 0;
    QString m_text;
    quint8 m_section = 0;
};

#endif // CRBARCODERESPONSE_H
