#ifndef FINDPERSONTABLEMODEL_H
#define FINDPERSONTABLEMODEL_H

#include <QSqlQueryModel>
#include <QStringList>

// The organisations a document can name as counterparty: those with an
// FSRAR ID and an address, in order of FSRAR ID. Read-only; the columns are
// the query's (id, client_reg_id, name, inn, kpp, address).
class FindPersonTableModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    enum Column : int { Id = 0, ClientRegId = 1, Name = 2, Inn = 3, Kpp = 4, Address = 5 };

    // Loads the list at once.
    explicit FindPersonTableModel(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

public slots:
    // Every row at once, so that the chooser's filter sees the whole list.
    // An unreadable query script leaves the list as it was; a failing query
    // empties it.
    void reload();

private:
    QStringList m_titles;
};

#endif // FINDPERSONTABLEMODEL_H
