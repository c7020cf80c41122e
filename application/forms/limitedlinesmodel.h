#ifndef LIMITEDLINESMODEL_H
#define LIMITEDLINESMODEL_H

#include "forms/listquery.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

// What the models of the document lines taken from stock share: the lines
// in table order, each with the stock quantity that limits it, and a table
// whose first column numbers them from 1. The line type needs a quantity.
template<class Line>
class LimitedLinesModel : public QAbstractTableModel
{
public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_lines.size();
    }

    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_titles.size();
    }

    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override
    {
        return ListQuery::header(m_titles, section, orientation, role);
    }

    QList<Line> positions() const { return m_lines; }

protected:
    LimitedLinesModel(const QStringList &titles, QObject *parent)
        : QAbstractTableModel(parent)
        , m_titles(titles)
    {
    }

    quint32 limit(int row) const { return m_limits.value(row, 0); }

    void appendLine(const Line &line, quint32 limit)
    {
        const int row = m_lines.size();
        beginInsertRows(QModelIndex(), row, row);
        m_lines << line;
        m_limits << limit;
        lineAppended();
        endInsertRows();
    }

    // Each line's limit becomes its own quantity: no stock row stands
    // behind lines given whole.
    void resetLines(const QList<Line> &lines)
    {
        if (lines.isSharedWith(m_lines))
            return;
        beginResetModel();
        m_lines = lines;
        m_limits.clear();
        for (const Line &line : lines)
            m_limits << line.quantity;
        linesReset();
        endResetModel();
    }

    // False when there is no such row.
    bool removeLine(int row)
    {
        if (row < 0 || row >= m_lines.size())
            return false;
        beginRemoveRows(QModelIndex(), row, row);
        m_lines.removeAt(row);
        m_limits.removeAt(row);
        lineRemoved(row);
        endRemoveRows();
        // The lines below are numbered one less now.
        if (row < m_lines.size())
            emit dataChanged(index(row, 0), index(m_lines.size() - 1, 0), {Qt::DisplayRole});
        return true;
    }

    // For what a model keeps beside each line, in step with the lines.
    virtual void lineAppended() { }
    virtual void linesReset() { }
    virtual void lineRemoved(int) { }

    QList<Line> m_lines;

private:
    QList<quint32> m_limits;
    QStringList m_titles;
};

#endif // LIMITEDLINESMODEL_H
