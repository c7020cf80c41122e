#include "main/utmrequestqueue.h"

#include "controllers/utmcontroller.h"

#include <QDebug>

#include <utility>

UtmRequestQueue::UtmRequestQueue(QObject *parent)
    : QObject(parent)
{
    m_free.setSingleShot(true);
    m_free.setInterval(0);
    connect(&m_free, &QTimer::timeout, this, &UtmRequestQueue::runWaiting);
}

void UtmRequestQueue::setUtm(UtmController *utm)
{
    if (m_utm)
        disconnect(m_utm, nullptr, this, nullptr);
    m_utm = utm;
    if (utm)
        connect(utm, &UtmController::idle, this, &UtmRequestQueue::utmIdle);
}

bool UtmRequestQueue::isFree() const
{
    return m_utm && !m_utm->isBusy();
}

UtmRequestQueue::Outcome UtmRequestQueue::ask(const QString &key, const std::function<void()> &run)
{
    if (m_stopped || !m_utm) {
        qWarning().noquote() << QStringLiteral("Запрос к УТМ (%1) не отправлен: %2")
                                    .arg(key,
                                         m_stopped ? QStringLiteral("программа завершает работу")
                                                   : QStringLiteral("нет контроллера УТМ"));
        return Dropped;
    }
    // Also within another request's run: a step of it, or what the user
    // asks while its box is open.
    if (isFree() && m_waiting.isEmpty()) {
        run();
        // What was asked meanwhile (in the event loops of its exchanges or
        // of its boxes) goes next.
        if (!m_waiting.isEmpty())
            m_free.start();
        return Ran;
    }
    for (int i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting.at(i).key == key) {
            m_waiting.removeAt(i);
            break;
        }
    }
    m_waiting.append(Request{key, run});
    qDebug().noquote() << QStringLiteral("УТМ занят: запрос (%1) ждёт окончания обмена").arg(key);
    if (isFree())
        m_free.start();
    return Waits;
}

void UtmRequestQueue::stop()
{
    m_stopped = true;
    m_free.stop();
    for (const Request &request : std::exchange(m_waiting, {}))
        qWarning().noquote() << QStringLiteral(
                                    "Запрос к УТМ (%1) не отправлен: программа завершает работу")
                                    .arg(request.key);
}

void UtmRequestQueue::utmIdle()
{
    if (!m_waiting.isEmpty())
        m_free.start();
}

void UtmRequestQueue::runWaiting()
{
    // One waiting request at a time: one whose box is open holds the next
    // until it is answered; a busy UTM holds them until its idle().
    if (m_running)
        return;
    m_running = true;
    while (!m_stopped && isFree() && !m_waiting.isEmpty()) {
        const Request next = m_waiting.takeFirst();
        next.run();
    }
    m_running = false;
}
