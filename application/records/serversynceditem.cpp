#include "records/serversynceditem.h"

ServerSyncedItem::ServerSyncedItem()
    : status(ReadyToSend)
    , id(0)
    , objVersion(0)
{
}

bool ServerSyncedItem::operator==(const ServerSyncedItem &other) const
{
    return status == other.status && stateDate == other.stateDate && id == other.id
        && objVersion == other.objVersion;
}

QString ServerSyncedItem::statusText(qint32 state)
{
    switch (state) {
    case ReadyToSend:
        return QStringLiteral("Ожидает отправки на сервер");
    case ProcessedOnServer:
        return QStringLiteral("Обработана на сервере");
    case LoadFailedOnServer:
        return QStringLiteral("Ошибка загрузки");
    case ReceivedOnServer:
        return QStringLiteral("Получена на сервере");
    case SentToServer:
        return QStringLiteral("Отправлена на сервер");
    case ReceivedFromServer:
        return QStringLiteral("Получена с сервера");
    case ProcessingFailed:
        return QStringLiteral("Ошибка обработки");
    case ServerDocSentToUtm:
        return QStringLiteral("Отправлена в УТМ");
    case ServerDocProcessedInUtm:
        return QStringLiteral("Обработана в УТМ");
    case NotReadyToSend:
        return QStringLiteral("Не готова к отправке");
    case Draft:
        return QStringLiteral("Черновик");
    default:
        break;
    }
    return QString();
}
