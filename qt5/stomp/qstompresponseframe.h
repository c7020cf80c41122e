#ifndef QSTOMPRESPONSEFRAME_H
#define QSTOMPRESPONSEFRAME_H

#include "stomp/qstompframe.h"

// A frame the server sends (CONNECTED, MESSAGE, RECEIPT, ERROR).
class QStompResponseFrame : public QStompFrame
{
public:
    // Fixed type: callers may pass a number that names no command.
    enum ResponseType : int {
        Invalid = 0,
        Connected = 1,
        Message = 2,
        Receipt = 3,
        Error = 4,
    };

    QStompResponseFrame();
    explicit QStompResponseFrame(ResponseType type);
    explicit QStompResponseFrame(const QByteArray &frame);
    QStompResponseFrame(const QStompResponseFrame &other) = default;
    QStompResponseFrame &operator=(const QStompResponseFrame &other) = default;
    ~QStompResponseFrame() override;

    QByteArray toByteArray() const override;

    ResponseType type() const;
    void setType(ResponseType type);

    bool hasSubscription() const;
    QByteArray subscription() const;
    void setSubscription(const QByteArray &value);
    bool hasReceiptId() const;
    QByteArray receiptId() const;
    void setReceiptId(const QByteArray &value);
    // The short error text of an ERROR frame.
    bool hasMessage() const;
    QByteArray message() const;
    void setMessage(const QByteArray &value);

    // The command word of a type; empty for Invalid and unknown numbers.
    static QByteArray commandWord(ResponseType type);

protected:
    bool parseHeaderLine(const QByteArray &line, int index) override;

private:
    ResponseType m_type = Invalid;
};

#endif // QSTOMPRESPONSEFRAME_H
