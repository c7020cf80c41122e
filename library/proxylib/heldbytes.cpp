/*
 * Keeps the running sum and the per-client sums in step: add and grow both change them through
 * set, but add makes room before it counts and grow after.
 */
#include "proxylib/heldbytes.h"

#include "proxylib/proxyconfig.h"

qint64 HeldBytesAccount::total()
{
    return ProxyConfig::current().limits.maxHeldBytes;
}

qint64 HeldBytesAccount::clientsTotal()
{
    return total() - total() / ProxyLimits::ExchangeReserveShare;
}

QString HeldBytesAccount::passedWarning(const QString &client, qint64 bytes)
{
    return QStringLiteral("Данные всех клиентов в памяти прокси превысили %1 байт, закрыто "
                          "соединение %2, занявшее больше всех: %3 байт")
        .arg(total())
        .arg(client)
        .arg(bytes);
}

bool HeldBytesAccount::makeRoom(const QObject *adder, qint64 more, qint64 limit)
{
    // The held sum is read anew each round, so a close that answers Another must have given bytes
    // back, or the loop asks again.
    while (m_held + more > limit) {
        if (!m_closeBiggest || m_closeBiggest(adder, more) != Another)
            return false;
    }
    return true;
}

bool HeldBytes::add(qint64 more)
{
    if (more > 0 && !m_account->makeRoom(m_client, more, HeldBytesAccount::clientsTotal()))
        return false;
    set(m_bytes + more);
    return true;
}

void HeldBytes::grow(qint64 more)
{
    set(m_bytes + more);
    // The new bytes are already in the held sum, hence zero more here.
    if (more > 0)
        m_account->makeRoom(nullptr, 0, HeldBytesAccount::total());
}

qint64 grownCapacity(qint64 capacity, qint64 needed)
{
    // From 100, a need of 101 gives 150, a need of 400 gives 400.
    return needed <= capacity ? capacity : qMax(needed, capacity + capacity / 2);
}

void HeldBytes::set(qint64 bytes)
{
    const qint64 change = bytes - m_bytes;
    m_account->m_held += change;
    m_bytes = bytes;
    if (change == 0)
        return;
    qint64 &client = m_account->m_byClient[m_client];
    client += change;
    // A client at zero leaves no key behind.
    if (client == 0)
        m_account->m_byClient.remove(m_client);
}
