#ifndef QSTOMPREQUESTFRAME_H
#define QSTOMPREQUESTFRAME_H

#include "stomp/qstompframe.h"

// A frame the client sends (CONNECT, SEND, SUBSCRIBE and the other commands).
class QStompRequestFrame : public QStompFrame
{
public:
    // Fixed types: callers may pass numbers that name none of the values.
    enum RequestType : int {
        Invalid = 0,
        Connect = 1,
        Stomp = 2,
        Send = 3,
        Subscribe = 4,
        Unsubscribe = 5,
        Begin = 6,
        Commit = 7,
        Abort = 8,
        Ack = 9,
        Nack = 10,
        Disconnect = 11,
    };

    // The acknowledgement mode of a subscription.
    enum AckType : int {
        AckAuto = 0, // "auto"
        AckClient = 1, // "client"
    };

    QStompRequestFrame();
    explicit QStompRequestFrame(RequestType type);
    explicit QStompRequestFrame(const QByteArray &frame);
    QStompRequestFrame(const QStompRequestFrame &other) = default;
    QStompRequestFrame &operator=(const QStompRequestFrame &other) = default;
    ~QStompRequestFrame() override;

    QByteArray toByteArray() const override;

    RequestType type() const;
    void setType(RequestType type);

    bool hasTransaction() const;
    QByteArray transaction() const;
    void setTransaction(const QByteArray &value);
    bool hasReceipt() const;
    QByteArray receipt() const;
    void setReceipt(const QByteArray &value);
    // The subscription id of SUBSCRIBE, UNSUBSCRIBE, ACK and NACK.
    bool hasId() const;
    QByteArray id() const;
    void setId(const QByteArray &value);
    bool hasAck() const;
    AckType ackType() const;
    void setAckType(AckType type);

    // The command word of a type; empty for Invalid and unknown numbers.
    static QByteArray commandWord(RequestType type);

protected:
    bool parseHeaderLine(const QByteArray &line, int index) override;

private:
    RequestType m_type = Invalid;
};

#endif // QSTOMPREQUESTFRAME_H
