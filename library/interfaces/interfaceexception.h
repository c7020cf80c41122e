#ifndef INTERFACEEXCEPTION_H
#define INTERFACEEXCEPTION_H

#include <QByteArray>
#include <QException>
#include <QString>

// A device channel failure. Only the TCP channel throws it, as a pointer that
// whoever catches it deletes.
class InterfaceException : public QException
{
public:
    enum ExceptionCodes {
        NotImplemented = 0,
        CannotOpenPort = 1,
        CannotWrite = 2,
        NothingToRead = 3,
        CannotConnect = 4
    };

    // The code's text with the name in it, then ": " and the detail when
    // there is one; written to the log at once.
    InterfaceException(int code, const QString &name, const QString &detail = QString());

    void raise() const override;
    InterfaceException *clone() const override;
    const char *what() const noexcept override;

    int code() const { return m_code; }
    QString message() const { return m_message; }

private:
    int m_code;
    QString m_message;
    QByteArray m_what;
};

#endif // INTERFACEEXCEPTION_H
