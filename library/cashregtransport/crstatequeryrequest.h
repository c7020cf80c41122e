#ifndef CRSTATEQUERYREQUEST_H
#define CRSTATEQUERYREQUEST_H

#include "cashregtransport/crgeneralrequest.h"

// The computer's state, answering the register's state query. The payload
// is always 98 bytes: every text takes its 16-byte field (Latin-1, cut or
// filled with zero bytes) and the address its four bytes, so that a long
// terminal id cannot move the fields after it.
class CrStateQueryRequest : public CrGeneralRequest
{
public:
    static constexpr quint32 TypeCode = 0x89ABCDEF;
    static constexpr int StateTextSize = 16;
    static constexpr int PayloadSize = 98;

    // ipAddress: dotted IPv4 text; anything but four dotted numbers is sent
    // as 0.0.0.0.
    CrStateQueryRequest(bool withId, const QString &terminalId, const QString &version,
                        bool utmOnline, const QString &utmVersion, const QDateTime &dateTime,
                        bool stompOnline, bool stompOnline2, const QString &ipAddress,
                        const QString &utmFsrarId, const QString &orgFsrarId);

    QByteArray buildFrame() override;

    // "<version> " and, with the id, "ID <terminal id>", before it is cut.
    QString versionText() const;

    static QByteArray stateText(const QString &text);
    static QByteArray addressField(const QString &address);

private:
    bool m_withId;
    QString m_terminalId;
    QString m_version;
    bool m_utmOnline;
    QString m_utmVersion;
    QDateTime m_dateTime;
    bool m_stompOnline;
    bool m_stompOnline2;
    QString m_ipAddress;
    QString m_utmFsrarId;
    QString m_orgFsrarId;
};

#endif // CRSTATEQUERYREQUEST_H
