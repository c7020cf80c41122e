#ifndef WAYBILLSFILTERPROXYMODEL_H
#define WAYBILLSFILTERPROXYMODEL_H

#include <QSortFilterProxyModel>
#include <QString>

// The filter and sort between the waybill list and its view: the filter
// text is matched in every column, case-insensitively; dates sort by the
// day they name, sums and volumes by their numbers.
class WaybillsFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit WaybillsFilterProxyModel(QObject *parent = nullptr);

    // The search field's text: a fixed string matched case-insensitively in
    // the display text of every column, hidden ones included, as Qt's
    // filter of a fixed string in all columns matches it, in the texts the
    // list keeps for it (WaybillsTableModel::rowContains). A text that only
    // adds to the last one takes the rows that no longer match out, when
    // they lie in a few runs of the list as shown; any other makes the list
    // anew, in one pass and one sort, where the rows coming back (or going)
    // all over a sorted list would each be placed and told to the view run
    // by run. Qt's own filter, when set, applies as well.
    void setFilterText(const QString &text);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    // Whether the rows shown that the filter text no longer matches lie in
    // a few runs.
    bool fewRunsLeave() const;

    QString m_filterText;
    // As the list matches it (WaybillsTableModel::filterText).
    QString m_lowered;
};

#endif // WAYBILLSFILTERPROXYMODEL_H
