#ifndef STORE_H
#define STORE_H

#include "records/storeitem.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QXmlStreamReader>

#include <functional>

// A rests document: the date of the rests and the stock positions, of one
// kind when loaded from the stock table for it, of any kind when read from a
// rests reply. Uploaded to the maker's server in packets.
class Store
{
public:
    // The kind of a store that holds positions of every kind.
    enum { AllKinds = 100 };

    Store();

    bool operator==(const Store &other) const;
    bool operator!=(const Store &other) const { return !(*this == other); }

    bool isEmpty() const { return positions.isEmpty(); }
    int count() const { return positions.size(); }
    // Removes the positions; the date and the kind stay.
    void clear() { positions.clear(); }

    // Reads a warehouse or trading-hall rests reply up to the end of its
    // Products element, each position of the kind its element names. A reply
    // that is not well-formed keeps the positions read whole before the
    // fault, which is logged.
    static Store fromXml(QXmlStreamReader &reader);
    static Store fromXml_v2(QXmlStreamReader &reader);
    // The same, calling `betweenPositions` after each position read whole.
    static Store fromXml_v2WithPauses(QXmlStreamReader &reader,
                                      const std::function<void()> &betweenPositions);

    // Removes and returns the first n positions, in order; all of them when n
    // is 0 or not less than their number.
    QList<StoreItem> takeFirst(quint16 n);

    QDateTime restsDate;
    QList<StoreItem> positions;
    int kind;

private:
    static Store read(QXmlStreamReader &reader, bool secondVersion,
                      const std::function<void()> &betweenPositions);
};

Q_DECLARE_METATYPE(Store)

#endif // STORE_H
