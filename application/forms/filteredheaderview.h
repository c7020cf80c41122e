#ifndef FILTEREDHEADERVIEW_H
#define FILTEREDHEADERVIEW_H

#include <QHeaderView>

// The header meant to show a FilteredHeaderModel; for now it draws as a
// plain header.
class FilteredHeaderView : public QHeaderView
{
    Q_OBJECT

public:
    explicit FilteredHeaderView(Qt::Orientation orientation, QWidget *parent = nullptr);
};

#endif // FILTEREDHEADERVIEW_H
