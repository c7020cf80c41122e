/*
 * Serves a fixed byte array as a read-only device that cannot go back once any of it has been
 * read.
 */
#include "transport/singlesendbody.h"

#include <cstring>

SingleSendBody::SingleSendBody(const QByteArray &bytes, QObject *parent)
    : QIODevice(parent)
    , m_bytes(bytes)
{
    open(QIODevice::ReadOnly);
}

bool SingleSendBody::seek(qint64 pos)
{
    // Forward only once sending began: a rewind would send it again.
    if (m_read && pos < this->pos())
        return false;
    return QIODevice::seek(pos);
}

bool SingleSendBody::reset()
{
    return seek(0);
}

qint64 SingleSendBody::readData(char *data, qint64 maxSize)
{
    const qint64 at = pos();
    const qint64 n = qMin(maxSize, qint64(m_bytes.size()) - at);
    if (n <= 0)
        return 0;
    std::memcpy(data, m_bytes.constData() + at, size_t(n));
    // Set only when bytes were copied, so a rewind before the first read, or on an empty body,
    // still succeeds.
    m_read = true;
    return n;
}

qint64 SingleSendBody::writeData(const char *, qint64)
{
    return -1;
}
