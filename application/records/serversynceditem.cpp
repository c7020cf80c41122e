/*
 * Holds the server-side state of a document and interprets raw state numbers and server ids. The
 * state helpers take plain integers, so numbers outside DocState must be expected too.
 */
#include "records/serversynceditem.h"

#include <cmath>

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

qint64 ServerSyncedItem::serverId(const QVariant &value)
{
    // Only floating values need the checks below; other types take Qt's conversion.
    if (value.userType() != QMetaType::Double && value.userType() != QMetaType::Float)
        return value.toLongLong();
    // For example 42.0 gives 42 and 1.5 gives 0. The range test is written negated so that NaN,
    // which fails every comparison, gives 0 as well, and it keeps the final cast within the
    // integer range.
    const double number = value.toDouble();
    // 2^63 is the first double past the signed range.
    if (!(number > -9223372036854775808.0 && number < 9223372036854775808.0)
        || std::trunc(number) != number)
        return 0;
    return qint64(number);
}

// A range test, so it relies on the numbering in DocState: a new server-made state must be
// numbered within 10 to 15 or this bound must move.
bool ServerSyncedItem::isMadeOnServer(qint32 state)
{
    return state >= ServerDocToSend && state <= ServerDocProcessedInUtm;
}

// States 10 and 13 have no text and fall to the default, like unknown numbers.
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
