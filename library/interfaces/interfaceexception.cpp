/*
 * Composes the text of a channel failure once, in the constructor, logs it as critical and keeps
 * it as a string and as UTF-8 bytes. raise() and clone() are what Qt uses to carry an exception
 * across threads.
 */
#include "interfaces/interfaceexception.h"

#include <QDebug>

namespace {

QString textOf(int code)
{
    switch (code) {
    case InterfaceException::NotImplemented:
        return QStringLiteral("%1: interface not implemented");
    case InterfaceException::CannotOpenPort:
        return QStringLiteral("%1: cannot open port");
    case InterfaceException::CannotWrite:
        return QStringLiteral("%1: cannot write to port");
    case InterfaceException::NothingToRead:
        return QStringLiteral("%1: nothing to read");
    case InterfaceException::CannotConnect:
        return QStringLiteral("%1: cannot connect to host");
    default:
        return QStringLiteral("%1: unknown interface exception");
    }
}

} // namespace

InterfaceException::InterfaceException(int code, const QString &name, const QString &detail)
    : m_code(code)
    , m_message(textOf(code).arg(name))
{
    if (!detail.isEmpty())
        m_message += QStringLiteral(": ") + detail;
    // what() returns a pointer into these bytes, so they must live as long as the exception does.
    m_what = m_message.toUtf8();
    qCritical().noquote() << m_message;
}

void InterfaceException::raise() const
{
    // Throws a copy by value; a handler that catches the pointer thrown by the TCP channel does
    // not catch this one.
    throw *this;
}

InterfaceException *InterfaceException::clone() const
{
    return new InterfaceException(*this);
}

const char *InterfaceException::what() const noexcept
{
    return m_what.constData();
}
