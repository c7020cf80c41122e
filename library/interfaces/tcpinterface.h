#ifndef TCPINTERFACE_H
#define TCPINTERFACE_H

#include "interfaces/abstractinterface.h"

#include <QPointer>

class QTcpSocket;

// A device channel over TCP, made only by AbstractInterface::create("tcp").
// A failed connect throws a pointer to an InterfaceException.
class TcpInterface : public AbstractInterface
{
    Q_OBJECT

public:
    explicit TcpInterface(QObject *parent = nullptr);
    ~TcpInterface() override;

    void prepare() override;
    void open(AbstractSettings *settings) override;
    void close() override;
    void flush() override;
    void clearInput() override;
    bool isOpen() override;
    QString typeName() override;
    QString portName() override;
    bool waitForData(const int &msecs) override;
    qint64 writeData(const QByteArray &data) override;
    QByteArray readAll() override;

    static constexpr int connectTimeoutMs = 10000;

private:
    QPointer<QTcpSocket> m_socket;
};

#endif // TCPINTERFACE_H
