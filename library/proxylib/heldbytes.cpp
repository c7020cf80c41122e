#include "proxylib/heldbytes.h"

#include "proxylib/proxyconfig.h"

qint64 HeldBytesAccount::total()
{
    return ProxyConfig::current().limits.maxHeldBytes;
}

QString HeldBytesAccount::passedWarning()
{
    return QStringLiteral("Данные всех клиентов в памяти прокси превысили %1 байт, соединение "
                          "закрыто")
        .arg(total());
}

bool HeldBytes::add(qint64 more)
{
    if (m_account->m_held + more > HeldBytesAccount::total())
        return false;
    set(m_bytes + more);
    return true;
}

qint64 grownCapacity(qint64 capacity, qint64 needed)
{
    return needed <= capacity ? capacity : qMax(needed, capacity + capacity / 2);
}

void HeldBytes::set(qint64 bytes)
{
    m_account->m_held += bytes - m_bytes;
    m_bytes = bytes;
}
