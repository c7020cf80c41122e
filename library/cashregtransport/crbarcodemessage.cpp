/*
 * Lays out the product answer's payload field by field in m_data, then leaves the framing to
 * CrGeneralRequest::buildFrame.
 */
#include "cashregtransport/crbarcodemessage.h"

CrBarcodeMessage::CrBarcodeMessage(const QString &code, quint8 status, const QString &name,
                                   quint32 flags, qint32 productId, quint8 section, quint32 price)
    : CrGeneralRequest(TypeCode)
    , m_code(code)
    , m_status(status)
    , m_name(name)
    , m_flags(flags)
    , m_productId(productId)
    , m_section(section)
    , m_price(price)
{
    buildFrame();
}

QByteArray CrBarcodeMessage::buildFrame()
{
    // Only the low byte of the flags is sent.
    quint8 flags = quint8(m_flags);
    if (m_price != 0 && m_section != 0)
        flags |= PriceAndSectionFlag;
    bool isNumber = false;
    // Text that is not a number, or one beyond 64 bits, clears isNumber, and the code goes out as
    // 0.
    const quint64 code = m_code.toULongLong(&isNumber, 10);

    // Without this a second call would append to the finished frame.
    m_data.clear();
    appendU32(m_data, 0);
    appendU8(m_data, flags);
    appendU8(m_data, m_status);
    appendU32(m_data, quint32(m_productId == -1 ? 0 : m_productId));
    appendU64(m_data, isNumber ? code : 0);
    appendU32(m_data, Quantity);
    appendU32(m_data, m_price);
    m_data.append(nameField(m_name));
    appendU8(m_data, m_section);
    appendU8(m_data, 0);
    return CrGeneralRequest::buildFrame();
}
