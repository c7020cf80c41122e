#ifndef SHOWNPRODUCTS_H
#define SHOWNPRODUCTS_H

#include "records/productitem.h"

#include <QList>
#include <QString>

class QObject;

// What the editors of documents issued here (stock acts, outgoing waybills
// and returns) check of their lines' products before anything goes: the
// document goes with each product as the directory holds it at the send.
namespace ShownProducts {

// Each product as the directory holds it now. One changed there since its
// line showed it, in what the line shows or how its quantity is read (its
// name, the code, the capacity, the kind, the producer; ProductChanges), is
// replaced by the product as it is now, and the user is told (title, the
// changes, then the road back in `closing`; the box's parent given). False
// then, and the send stops, so that what goes is what the window showed. A
// product deleted meanwhile, or one that cannot be read, stays as shown.
bool takeStored(const QList<ProductItem *> &products, const QString &title, const QString &closing,
                QObject *parent);

// The same over a document's lines (each with its `product`).
template<typename Line>
bool linesTakeStored(QList<Line> &lines, const QString &title, const QString &closing,
                     QObject *parent)
{
    QList<ProductItem *> products;
    for (Line &line : lines)
        products << &line.product;
    return takeStored(products, title, closing, parent);
}

} // namespace ShownProducts

#endif // SHOWNPRODUCTS_H
