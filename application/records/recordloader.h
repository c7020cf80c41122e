#ifndef RECORDLOADER_H
#define RECORDLOADER_H

#include "records/personitem.h"
#include "records/productitem.h"

// Loads an organisation or a product by its database id for the map readers
// of the document records, which take "idShipper", "idProduct" and the like.
// The database layer installs its loaders at start-up; until then, and after
// a loader is reset to null, a default record is returned. Each loader is
// called in the thread of the map reader.
class RecordLoader
{
public:
    using PersonLoader = PersonItem (*)(qint32 id);
    using ProductLoader = ProductItem (*)(qint32 id);

    static void setPersonLoader(PersonLoader loader);
    static void setProductLoader(ProductLoader loader);

    static PersonItem loadPerson(qint32 id);
    static ProductItem loadProduct(qint32 id);
};

#endif // RECORDLOADER_H
