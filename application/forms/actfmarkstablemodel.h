#ifndef ACTFMARKSTABLEMODEL_H
#define ACTFMARKSTABLEMODEL_H

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

// A list of excise marks as a table of two columns: the row number and the
// mark. The model holds no marks: it reads the list its user binds, and with
// a found-marks list bound it paints each row green when its mark is found
// there and red when it is not.
//
// The user keeps a bound list alive and in place while it is bound, and
// rebinds (setMarkLists) after changing it behind the model's back; changes
// through appendMark, removeMarkAt and removeRows are announced row by row.
class ActFMarksTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static const QColor FoundColor;
    static const QColor NotFoundColor;

    explicit ActFMarksTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Removes the rows from the bound list; false, changing nothing, when no
    // list is bound or the rows are not all in it.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // Binds the marks (null for none) and the found marks (null: no colours),
    // replacing what was bound; the views read everything again.
    void setMarkLists(QStringList *marks, QStringList *found);
    QStringList *marks() const { return m_marks; }

    // False, changing nothing, while no list is bound.
    bool appendMark(const QString &mark);
    // False, changing nothing, for a row outside the list or while no list is
    // bound.
    bool removeMarkAt(int row);

private:
    bool isShownRow(const QModelIndex &index) const;

    QStringList *m_marks = nullptr;
    QStringList *m_found = nullptr;
};

#endif // ACTFMARKSTABLEMODEL_H
