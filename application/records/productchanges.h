#ifndef PRODUCTCHANGES_H
#define PRODUCTCHANGES_H

#include "records/productitem.h"

#include <QStringList>

// What of a product the directory changed since a document's line showed
// it, in what the line shows or how its quantity is read, told to the user:
// one sentence a change; none when the line still shows it as it goes.
namespace ProductChanges {

QStringList told(const ProductItem &shown, const ProductItem &stored);

} // namespace ProductChanges

#endif // PRODUCTCHANGES_H
