#ifndef WAYBILLACTSTABLEMODEL_H
#define WAYBILLACTSTABLEMODEL_H

#include <QSqlQueryModel>
#include <QStringList>

// The acts recorded for one waybill, newest act date first, each with the
// newest EGAIS ticket that answered it and its state in the UTM (a ball and
// a tool tip). The query's columns are also readable by name through
// record(row).
class WaybillActsTableModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    enum Column : int {
        ColId = 0,
        ColType = 1,
        ColGuid = 2,
        ColNumber = 3,
        ColDate = 4,
        ColComment = 5,
        ColConclusion = 6,
        ColConclusionDate = 7,
        ColTicketComment = 8,
        ColUtmState = 9
    };

    explicit WaybillActsTableModel(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;

    static QString actTypeText(int type);
    // The answer of a ticket, "нет" without one.
    static QString conclusionText(const QVariant &conclusion, const QVariant &date);
    // The tool tip and the icon (empty when none) of a UTM state, or of an
    // act whose sending is not confirmed (PostingLedger::isUnconfirmed).
    static QString utmStateText(const QVariant &state, bool unconfirmed = false);
    static QString utmStateIcon(const QVariant &state, bool unconfirmed = false);

public slots:
    void reload(int id);

private:
    QVariant stored(const QModelIndex &item, int column) const;
    bool isUnconfirmed(const QModelIndex &item) const;
    QVariant display(const QModelIndex &item) const;

    QStringList m_titles;
};

#endif // WAYBILLACTSTABLEMODEL_H
