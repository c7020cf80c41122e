#ifndef DIRECTORYTABLEMODEL_H
#define DIRECTORYTABLEMODEL_H

#include <QPair>
#include <QSqlRelationalTableModel>
#include <QVector>

// What the two directories' table models share: a relational table model on
// the calling thread's database connection that reads every row at once.
class DirectoryTableModel : public QSqlRelationalTableModel
{
    Q_OBJECT

public:
    explicit DirectoryTableModel(QObject *parent = nullptr);

    // Every row at once: a table model holds the first 256 until a view
    // asks for more, out of reach of the directory's search.
    bool select() override;

protected:
    // The horizontal titles of the columns, set for the edit role.
    void setTitles(const QVector<QPair<int, const char *>> &titles);
};

#endif // DIRECTORYTABLEMODEL_H
