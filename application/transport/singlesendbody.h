#ifndef SINGLESENDBODY_H
#define SINGLESENDBODY_H

#include <QByteArray>
#include <QIODevice>

// The body of a POST that may go out only once. Qt's HTTP layer sends a
// request again, unasked, when the connection closes before any answer
// came; it rewinds the body for that. Posted to the UTM, a cheque sent twice
// is a second sale, and the UTM may have taken the first one: this body
// refuses to rewind once read, so that the exchange fails instead.
class SingleSendBody : public QIODevice
{
public:
    explicit SingleSendBody(const QByteArray &bytes, QObject *parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    bool seek(qint64 pos) override;
    bool reset() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    const QByteArray m_bytes;
    bool m_read = false;
};

#endif // SINGLESENDBODY_H
