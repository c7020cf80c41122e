#ifndef JSONTEXT_H
#define JSONTEXT_H

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

// Compact JSON text of variant maps and lists, byte for byte as
// QJsonDocument writes it, except that whole numbers keep every digit: Qt 5
// writes every number as a double, so a 64-bit id above 2^53 would go out
// rounded and its peer could no longer match it.
namespace JsonText {

QByteArray fromMap(const QVariantMap &map);
QByteArray fromList(const QVariantList &list);

// The text of the value of the member `key` of the JSON object `json` (its
// last one, as the parser keeps it), as it stands; empty when there is none.
// Qt's parser keeps no whole number beyond the signed 64-bit range: its
// digits are only here.
QByteArray memberText(const QByteArray &json, const QString &key);

} // namespace JsonText

#endif // JSONTEXT_H
