/*
 * Writes dates as the text the tables hold and reads columns back: a missing date is an empty text
 * there and a null date in the record. stampToDateTime takes the one exact stamp form as UTC and
 * leaves the rest to toDateTime.
 */
#include "db/dbvalues.h"

namespace DbValues {

QString text(const QVariant &value)
{
    return value.isNull() ? QString("") : value.toString();
}

QString dateText(const QDateTime &dateTime)
{
    return dateTime.isNull() ? QString("") : dateTime.toString("yyyy-MM-dd");
}

QString dateTimeText(const QDateTime &dateTime)
{
    return dateTime.isNull() ? QString("") : dateTime.toString("yyyy-MM-dd hh:mm:ss");
}

QDateTime toDateTime(const QVariant &value)
{
    if (value.isNull())
        return QDateTime();
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return QDateTime();
    if (text.size() == 10) {
        const QDate date = QDate::fromString(text, "yyyy-MM-dd");
        return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
    }
    QDateTime result = QDateTime::fromString(text, "yyyy-MM-dd hh:mm:ss");
    if (!result.isValid())
        result = QDateTime::fromString(text, Qt::ISODateWithMs);
    return result.isValid() ? result : QDateTime();
}

QDateTime stampToDateTime(const QVariant &value)
{
    QDateTime stamp = QDateTime::fromString(value.toString().trimmed(), "yyyy-MM-dd hh:mm:ss");
    if (!stamp.isValid())
        return toDateTime(value);
    // setTimeSpec keeps the clock reading and changes its zone: 10:00 becomes 10:00 UTC, which at
    // UTC+3 is given back as 13:00.
    stamp.setTimeSpec(Qt::UTC);
    return stamp.toLocalTime();
}

} // namespace DbValues
