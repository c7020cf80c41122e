/*
 * Decodes a ping answer from fixed offsets and formats its numbers as a log record. Both
 * constructors end in parse(), so the fields are set before foundRecord() can read them.
 */
#include "cashregtransport/crpingresponse.h"

#include <QStringList>

CrPingResponse::CrPingResponse(const QByteArray &bytes)
    : CrGeneralResponse(bytes, TypeCode)
{
    parse();
}

CrPingResponse::CrPingResponse(const CrGeneralResponse &general)
    : CrPingResponse(general.data())
{
}

void CrPingResponse::parse()
{
    m_crNumber = payloadU32(0);
    m_shiftNumber = payloadU16(4);
    m_crDate = payloadDateTime(6);
    m_globalBillNumber = payloadU32(12);
    m_shiftBillNumber = payloadU16(16);
    m_positionsCount = payloadU8(18);
    // Offset 19 is the last byte of the 20 in PayloadSize.
    m_alcPositionsCount = payloadU8(19);
}

QString CrPingResponse::foundRecord() const
{
    // A null clock value formats as empty text, leaving the date line with its label only.
    return QStringList{QStringLiteral("ККМ найдена"), QStringLiteral("Номер: %1").arg(m_crNumber),
                       QStringLiteral("Смена: %1").arg(m_shiftNumber),
                       QStringLiteral("Дата ККМ: %1")
                           .arg(m_crDate.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))),
                       QStringLiteral("Номер чека глоб: %1, в смене %2")
                           .arg(m_globalBillNumber)
                           .arg(m_shiftBillNumber)}
        .join('\n');
}
