#ifndef CRGENERALREQUEST_H
#define CRGENERALREQUEST_H

#include "cashregtransport/cashregmessage.h"

#include <QDateTime>
#include <QString>

// A frame the computer sends to the M180 register. Each request writes its
// payload in its constructor and builds the frame there, once: data() is
// the frame to write to the port.
class CrGeneralRequest : public CashRegMessage
{
public:
    static constexpr int NameFieldSize = 24;

    virtual ~CrGeneralRequest() = default;

    // A request writes its payload into m_data and calls the base, which
    // wraps that payload in the head and the sum.
    virtual QByteArray buildFrame();

    // The payload's bytes added modulo 256.
    static quint8 checksum(const QByteArray &payload);

protected:
    explicit CrGeneralRequest(quint32 type);

    // Payload fields, little-endian.
    static void appendU8(QByteArray &payload, quint8 value);
    static void appendU16(QByteArray &payload, quint16 value);
    static void appendU32(QByteArray &payload, quint32 value);
    static void appendU64(QByteArray &payload, quint64 value);
    // A name: the text in IBM866, cut to 24 bytes and filled up with zero
    // bytes.
    static QByteArray nameField(const QString &text);
    // Day, month, year within the century, hour, minute, second; six zero
    // bytes for an invalid date-time.
    static QByteArray dateTimeField(const QDateTime &dateTime);
};

#endif // CRGENERALREQUEST_H
