#ifndef M130BARCODERESPONSE_H
#define M130BARCODERESPONSE_H

#include "cashregtransport/m130generalresponse.h"

#include <QString>

// The M130 register's answer to a position registration: the position it
// registered in its open cheque.
class M130BarcodeResponse : public M130GeneralResponse
{
public:
    static const int length = 71;

    // Empty, with an error, for the fields to be set one by one.
    M130BarcodeResponse();
    explicit M130BarcodeResponse(const QByteArray &data);
    explicit M130BarcodeResponse(const M130GeneralResponse &response);

    void parse() override;

    // The register took the code.
    bool ok() const { return m_ok; }
    void setOk(bool value) { m_ok = value; }
    quint32 billNumber() const { return m_billNumber; }
    void setBillNumber(quint32 value) { m_billNumber = value; }

    quint8 position() const { return m_position; }
    void setPosition(quint8 value) { m_position = value; }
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
    // The product name, from a UTF-8 field ended by a zero byte.
    QString text() const { return m_text; }
    void setText(const QString &value) { m_text = value; }
    quint8 section() const { return m_section; }
    void setSection(quint8 value) { m_section = value; }

private:
    bool m_ok = false;
    quint32 m_billNumber = 0;
    quint8 m_position = 0;
    quint8 m_operation = 0;
    bool m_alcohol = false;
    quint32 m_productCode = 0;
    quint32 m_quantity = 0;
    qint32 m_price = 0;
    quint32 m_sum = 0;
    QString m_text;
    quint8 m_section = 0;
};

#endif // M130BARCODERESPONSE_H
