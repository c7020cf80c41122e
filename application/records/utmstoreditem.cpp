/*
 * Holds a document's state towards the UTM with its url and date, compares these three together
 * and gives a state its display text.
 */
#include "records/utmstoreditem.h"

UtmStoredItem::UtmStoredItem()
    : utmState(NotSent)
    , utmUrl(QLatin1String(""))
{
}

bool UtmStoredItem::operator==(const UtmStoredItem &other) const
{
    return utmState == other.utmState && utmUrl == other.utmUrl
        && utmStateDate == other.utmStateDate;
}

QString UtmStoredItem::utmStateText(qint32 state)
{
    switch (state) {
    case NotSent:
        return QStringLiteral("Ожидает отправки в УТМ");
    case SentToUtm:
        return QStringLiteral("Отправлен в УТМ");
    case ProcessedInUtm:
        return QStringLiteral("Обработан в УТМ");
    case SendFailed:
        return QStringLiteral("Ошибка отправки в УТМ");
    case LoadedFromUtm:
        return QStringLiteral("Загружен из УТМ");
    case UtmDraft:
        return QStringLiteral("Черновик");
    default:
        // The send results 100 to 102 have no text of their own and end here, as does a number
        // outside the enum.
        break;
    }
    return QStringLiteral("Статус не определен");
}
