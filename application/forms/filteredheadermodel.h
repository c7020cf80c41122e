#ifndef FILTEREDHEADERMODEL_H
#define FILTEREDHEADERMODEL_H

#include <QStandardItemModel>

// Backs a header with a filter row below the titles: always two rows,
// whatever items it holds.
class FilteredHeaderModel : public QStandardItemModel
{
    Q_OBJECT

public:
    explicit FilteredHeaderModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
};

#endif // FILTEREDHEADERMODEL_H
