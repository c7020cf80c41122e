/*
 * Holds fixed groups of act type and document state numbers, each a set built once and shared by
 * const reference. No number is in two act groups or in two state groups.
 */
#include "records/docvaluesets.h"

const QSet<qint32> &waybillActTypes()
{
    static const QSet<qint32> set{1, 2, 3, 10};
    return set;
}

const QSet<qint32> &storeActTypes()
{
    static const QSet<qint32> set{4, 5, 6, 7, 8, 9, 11, 12};
    return set;
}

const QSet<qint32> &localDocStates()
{
    static const QSet<qint32> set{0, 1, 2, 3, 4};
    return set;
}

const QSet<qint32> &serverDocStates()
{
    static const QSet<qint32> set{10, 11, 12, 13, 14, 15};
    return set;
}

const QSet<qint32> &localOnlyDocStates()
{
    static const QSet<qint32> set{99, 100};
    return set;
}
