/*
 * Keeps QStandardItemModel's storage and columns and replaces just the row count.
 */
#include "forms/filteredheadermodel.h"

FilteredHeaderModel::FilteredHeaderModel(QObject *parent)
    : QStandardItemModel(parent)
{
}

int FilteredHeaderModel::rowCount(const QModelIndex &) const
{
    return 2;
}
