/*
 * Hands orientation and parent to QHeaderView and adds no behaviour.
 */
#include "forms/filteredheaderview.h"

FilteredHeaderView::FilteredHeaderView(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent)
{
}
