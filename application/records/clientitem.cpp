/*
 * Builds a trading point from the values at hand; only the constructor that takes an id can give
 * it a non-negative one, the others set -1.
 */
#include "records/clientitem.h"

ClientItem::ClientItem()
    : id(-1)
{
}

ClientItem::ClientItem(const QString &name, const QString &fsrarId, const QString &workdirPath)
    : id(-1)
    , name(name)
    , fsrarId(fsrarId)
    , workdirPath(workdirPath)
{
}

ClientItem::ClientItem(qint16 id, const QString &name, const QString &fsrarId,
                       const QString &workdirPath)
    : id(id)
    , name(name)
    , fsrarId(fsrarId)
    , workdirPath(workdirPath)
{
}

ClientItem::ClientItem(const QString &fsrarId)
    : id(-1)
    , fsrarId(fsrarId)
{
}
