#ifndef ACTSTABLEMODEL_H
#define ACTSTABLEMODEL_H

#include <QSqlQueryModel>
#include <QStringList>

// Every act kept locally, of all kinds or of one, with its kind, waybill,
// reason, its states on the maker's server and at the UTM and the state
// EGAIS's newest ticket gives it. The query's columns after the titled ones
// (reg_id, reg_id_parent) stay readable by name through record(row).
class ActsTableModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    // The columns the model formats itself.
    enum Column : int {
        ColId = 0,
        ColType = 1,
        ColWaybill = 2,
        ColGuid = 3,
        ColNumber = 4,
        ColDate = 5,
        ColComment = 6,
        ColSrvState = 7,
        ColUtmState = 12,
        ColAcceptState = 14,
        ColWbrId = 16
    };
    // The value a sort compares: the date itself in "Дата", the stored
    // state behind an icon, the display value elsewhere.
    static const int SortRole = Qt::UserRole + 1;

    explicit ActsTableModel(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;

    // The list's short name of an act kind; empty for an unknown kind.
    static QString actTypeText(int type);

public slots:
    // Lists the acts of the kind, every kind for 0, every row at once. An
    // unreadable query script leaves the list as it was; a failing query
    // empties it.
    void reload(quint8 actType = 0);

private:
    QVariant display(const QModelIndex &item) const;
    QVariant toolTip(const QModelIndex &item) const;
    QVariant decoration(const QModelIndex &item) const;
    QVariant stored(const QModelIndex &item, int column) const;
    // The listed accept state, or what it is while the core holds the act.
    QVariant acceptState(const QModelIndex &item) const;

    QStringList m_titles;
};

#endif // ACTSTABLEMODEL_H
