#ifndef DBVALUES_H
#define DBVALUES_H

#include <QDateTime>
#include <QString>
#include <QVariant>

// The text forms in which the document tables keep dates, and the reading of
// a date column whatever form its row holds.
namespace DbValues {

// The text of a column; the empty text for NULL: the texts of records are
// never null.
QString text(const QVariant &value);

// "yyyy-MM-dd"; the empty text for a null date.
QString dateText(const QDateTime &dateTime);
// "yyyy-MM-dd hh:mm:ss"; the empty text for a null date-time.
QString dateTimeText(const QDateTime &dateTime);

// A local date-time from a column written as "yyyy-MM-dd", as
// "yyyy-MM-dd hh:mm:ss" in local time or by the driver from a date-time value
// (ISO 8601); a null date-time for NULL, an empty text or anything else.
QDateTime toDateTime(const QVariant &value);
// The same for a time stamp column that the database may also stamp itself:
// a "yyyy-MM-dd hh:mm:ss" there is SQLite's CURRENT_TIMESTAMP, in UTC, and is
// given back in local time.
QDateTime stampToDateTime(const QVariant &value);

} // namespace DbValues

#endif // DBVALUES_H
