#ifndef ABSTRACTINTERFACE_H
#define ABSTRACTINTERFACE_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class AbstractSettings;

// The byte pipe between a register transport and its device: open it with
// settings, write, wait for an answer, read, close. A channel is used only
// from the thread of its owner and waits by sleeping that thread.
//
// Every operation on a channel that is not open does nothing and returns 0,
// false or an empty array.
class AbstractInterface : public QObject
{
    Q_OBJECT

public:
    // Fixed type: a caller may pass a number that names no direction.
    enum logDirection : int { LogOut = 0, LogIn = 1 };

    // "rs232" or "tcp" (exactly so); any other name gives a null pointer.
    // The caller owns the channel.
    static QPointer<AbstractInterface> create(const QString &name);

    explicit AbstractInterface(QObject *parent = nullptr);
    ~AbstractInterface() override;

    virtual void prepare() = 0;
    virtual void open(AbstractSettings *settings) = 0;
    virtual void close() = 0;
    // Pushes out buffered output.
    virtual void flush() = 0;
    // Drops the input waiting in the device.
    virtual void clearInput();
    virtual bool isOpen();
    virtual QString typeName() = 0;
    virtual QString portName() = 0;
    // The text as UTF-8.
    virtual void write(const QString &text);
    virtual void write(const QByteArray &data);
    virtual bool waitForData(const int &msecs);
    // Bytes written; negative on a device error.
    virtual qint64 writeData(const QByteArray &data);
    virtual QByteArray readAll();
    virtual QByteArray read(quint16 maxSize);
    // Writes the request, waits up to timeout ms for the answer to begin,
    // sleeps pause ms for the rest of it and returns what has come.
    virtual QByteArray exchange(const QByteArray &request, qint16 timeout, qint16 pause);
    virtual void init();

    // The bytes in hex to the "port.exchange" log, when its debug output is on.
    void writeToLog(const QByteArray &data, logDirection direction);

    // Dump every byte array written and read with writeToLog.
    bool logging = false;
    // Polled by the owner; when false the channel signals arriving bytes.
    bool polling = true;

signals:
    void onDataRead(const QByteArray &data);
    void onInterfaceError(const QString &text);

protected:
    bool opened = false;
};

#endif // ABSTRACTINTERFACE_H
