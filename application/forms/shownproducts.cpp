/*
 * Compares the products on a document's lines with their stored rows and gathers the differences
 * into one warning. The pointers lead into the caller's lines, so a replaced product stays there,
 * and a repeated call compares against it.
 */
#include "forms/shownproducts.h"

#include "common/dialogseam.h"
#include "db/dbproductscontroller.h"
#include "records/productchanges.h"

#include <QStringList>

namespace ShownProducts {

bool takeStored(const QList<ProductItem *> &products, const QString &title, const QString &closing,
                QObject *parent)
{
    DbProductsController directory;
    QStringList told;
    for (ProductItem *product : products) {
        if (product->id <= 0)
            continue;
        const ProductItem stored = directory.loadProduct(product->id);
        if (stored.id != product->id)
            continue;
        const QStringList changes = ProductChanges::told(*product, stored);
        if (changes.isEmpty())
            continue;
        told << changes;
        *product = stored;
    }
    if (told.isEmpty())
        return true;
    // Two lines with the same product give the same texts; each is told once.
    told.removeDuplicates();
    told << closing;
    DialogSeam::warning(title, told.join(QLatin1Char(' ')), DialogSeam::Ok, DialogSeam::NoButton,
                        parent);
    return false;
}

} // namespace ShownProducts
