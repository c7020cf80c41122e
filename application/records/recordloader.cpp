/*
 * Passes each load request to an installed function, held in an atomic pointer so that it can be
 * replaced from another thread.
 */
#include "records/recordloader.h"

#include <atomic>

namespace {

std::atomic<RecordLoader::PersonLoader> personLoader{nullptr};
std::atomic<RecordLoader::ProductLoader> productLoader{nullptr};

} // namespace

void RecordLoader::setPersonLoader(PersonLoader loader)
{
    personLoader.store(loader);
}

void RecordLoader::setProductLoader(ProductLoader loader)
{
    productLoader.store(loader);
}

PersonItem RecordLoader::loadPerson(qint32 id)
{
    // Loaded once, so the null test and the call use the same pointer.
    const PersonLoader loader = personLoader.load();
    return loader ? loader(id) : PersonItem();
}

ProductItem RecordLoader::loadProduct(qint32 id)
{
    const ProductLoader loader = productLoader.load();
    return loader ? loader(id) : ProductItem();
}
