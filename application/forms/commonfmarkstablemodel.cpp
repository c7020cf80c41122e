/*
 * Passes the parent to QAbstractTableModel and adds no behaviour.
 */
#include "forms/commonfmarkstablemodel.h"

CommonFmarksTableModel::CommonFmarksTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}
