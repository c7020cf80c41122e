#ifndef URLITEM_H
#define URLITEM_H

#include <QList>
#include <QMap>
#include <QString>

// One entry of a UTM listing: "url", the document's full URL, and "guid", the
// id of the query that the document answers ("replyId"; empty when none).
typedef QMap<QString, QString> UrlItem;
// The entries in the order of the listing.
typedef QList<UrlItem> UrlItems;

// The entries of a UTM listing: one per url element, at any depth. The read
// stops at the first XML error, keeping the entries read completely before it.
UrlItems readUrlListing(const QString &listing);

#endif // URLITEM_H
