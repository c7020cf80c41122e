/*
 * Packs the computer's state into fixed-width fields at constant offsets. The constructor stores
 * its arguments and builds the frame at once; buildFrame() composes the version text, then pads or
 * cuts each text and converts the address through the static helpers. Text that does not fit is
 * dropped without any error.
 */
#include "cashregtransport/crstatequeryrequest.h"

#include <QStringList>

CrStateQueryRequest::CrStateQueryRequest(bool withId, const QString &terminalId,
                                         const QString &version, bool utmOnline,
                                         const QString &utmVersion, const QDateTime &dateTime,
                                         bool stompOnline, bool stompOnline2,
                                         const QString &ipAddress, const QString &utmFsrarId,
                                         const QString &orgFsrarId)
    : CrGeneralRequest(TypeCode)
    , m_withId(withId)
    , m_terminalId(terminalId)
    , m_version(version)
    , m_utmOnline(utmOnline)
    , m_utmVersion(utmVersion)
    , m_dateTime(dateTime)
    , m_stompOnline(stompOnline)
    , m_stompOnline2(stompOnline2)
    , m_ipAddress(ipAddress)
    , m_utmFsrarId(utmFsrarId)
    , m_orgFsrarId(orgFsrarId)
{
    buildFrame();
}

QString CrStateQueryRequest::versionText() const
{
    QString text = m_version + QLatin1Char(' ');
    if (m_withId)
        text += QStringLiteral("ID ") + m_terminalId;
    return text;
}

QByteArray CrStateQueryRequest::buildFrame()
{
    m_data.clear();
    appendU32(m_data, 0);
    appendU8(m_data, m_withId ? 1 : 0);
    // With version 1.2.3 the prefix "1.2.3 ID " takes 9 of the 16 bytes, leaving 7 for the
    // terminal id.
    m_data.append(stateText(versionText()));
    appendU8(m_data, m_utmOnline ? 1 : 0);
    m_data.append(stateText(m_utmVersion));
    m_data.append(dateTimeField(m_dateTime));
    appendU8(m_data, m_stompOnline ? 1 : 0);
    appendU8(m_data, m_stompOnline2 ? 1 : 0);
    m_data.append(addressField(m_ipAddress));
    m_data.append(stateText(m_utmFsrarId));
    m_data.append(stateText(m_orgFsrarId));
    // A last zero-filled text field brings the payload to 98 bytes: 4 + 1 + 16 + 1 + 16 + 6 + 1 +
    // 1 + 4 + 16 + 16 + 16.
    m_data.append(StateTextSize, '\0');
    return CrGeneralRequest::buildFrame();
}

QByteArray CrStateQueryRequest::stateText(const QString &text)
{
    QByteArray field = text.toLatin1().left(StateTextSize);
    field.append(StateTextSize - field.size(), '\0');
    return field;
}

QByteArray CrStateQueryRequest::addressField(const QString &address)
{
    const QStringList parts = address.split(QLatin1Char('.'));
    QByteArray field(4, '\0');
    if (parts.size() != field.size())
        return field;
    for (int i = 0; i < parts.size(); ++i) {
        bool isNumber = false;
        const uint value = parts.at(i).toUInt(&isNumber, 10);
        // One bad part voids the whole address, so no half-filled one is sent; an empty part
        // counts as bad.
        if (!isNumber)
            return QByteArray(4, '\0');
        field[i] = char(quint8(value));
    }
    return field;
}
