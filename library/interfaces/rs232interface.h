#ifndef RS232INTERFACE_H
#define RS232INTERFACE_H

#include "interfaces/abstractinterface.h"

#include <QPointer>

class QSocketNotifier;

// The serial channel of the register transports and the finder, over the
// termios port. The port is held for exclusive use: a second opener of the
// same port fails while this channel has it open.
class RS232Interface : public AbstractInterface
{
    Q_OBJECT

public:
    // Waits of the channel. The step of waitForData is the protocol's; tests
    // lower the write stall.
    struct Timings
    {
        int waitStepMs = 50;
        // A line that takes no byte for this long ends a write.
        int writeStallMs = 2000;
        // Longest wait of flush for the output to leave the port.
        int drainMs = 2000;
    };
    static Timings timings;

    explicit RS232Interface(QObject *parent = nullptr);
    ~RS232Interface() override;

    void prepare() override;
    // A line that hung up (its USB adapter pulled out) is closed when any
    // operation, isOpen() among them, finds it so; that is told once, in the
    // log and by onInterfaceError.
    // Closes first. A port that does not open leaves isOpen() false and
    // emits onInterfaceError; nothing is thrown.
    void open(AbstractSettings *settings) override;
    void close() override;
    void flush() override;
    void clearInput() override;
    bool isOpen() override;
    QString typeName() override;
    QString portName() override;
    void write(const QByteArray &data) override;
    using AbstractInterface::write;
    bool waitForData(const int &msecs) override;
    qint64 writeData(const QByteArray &data) override;
    QByteArray readAll() override;
    QByteArray read(quint16 maxSize) override;

public slots:
    void onDataReady();

private:
    // Closes the port of a line that hung up, and tells it.
    void lineLost();
    // The event-driven mode's notifier goes with the port it watches.
    void dropNotifier();
    qint64 available() const;
    qint64 writeToPort(const QByteArray &data);
    QByteArray readFromPort(qint64 maxSize);

    // Set by the first open, as the port object the channel keeps between
    // opens; its name stays for portName() and the close log.
    bool m_hasPort = false;
    QString m_portName;
    int m_fd = -1;
    QPointer<QSocketNotifier> m_notifier;
};

#endif // RS232INTERFACE_H
