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

// A UTM listing longer than this is refused as broken: no real one comes
// near it, and it would be held whole in memory.
const qint64 MaxListingBytes = 64 * 1024 * 1024;

// The entries of a UTM listing: one per url element, at any depth. A url
// element without an http URL (empty, or with a space in it) is skipped
// with a log line. The read stops at the first XML error, keeping the
// entries read completely before it. `isListing`, when given, tells whether
// the text has a listing's shape: well-formed, the root element A, no text
// of its own, the url elements inside it (an HTML page or another answer is
// none).
UrlItems readUrlListing(const QString &listing, bool *isListing = nullptr);

// The document type that a listed URL names: the path segment that follows
// "opt/out" or "opt/in" ("WayBill_v3" for ".../opt/out/WayBill_v3/12"), as it
// stands; empty when the path has no such segment. Compare it whole: a type
// name is often the start of another ("WayBill" of "WayBill_v3",
// "ReplyRests" of "ReplyRestsShop_v2").
QString urlDocumentType(const QString &url);

#endif // URLITEM_H
