#ifndef STOREFORM_H
#define STOREFORM_H

#include <QModelIndex>
#include <QPointer>
#include <QWidget>

class QSortFilterProxyModel;
class StoreTableModel;

namespace Ui {
class StoreForm;
}

// The stock tab: the rests of both store kinds as the UTM last reported
// them, with the date of the last warehouse rests, a search field, a
// request for fresh rests and, for the current position, its excise marks
// shown or asked of the UTM. The form controller does the asking.
class StoreForm : public QWidget
{
    Q_OBJECT

public:
    explicit StoreForm(QWidget *parent = nullptr);
    ~StoreForm() override;

signals:
    void needQueryStore();
    // Both carry the form B registration id of the current position.
    void needQueryStoreFmarks(const QString &formBRegId);
    void needShowMarks(const QString &formBRegId);

public slots:
    // New rests arrived: the date and the list read again.
    void storeLoaded();

private slots:
    void on_aShowMarks_triggered();
    void on_aQueryMarks_triggered();
    void storeScroll(const QModelIndex &current);
    void filterTextChanged(const QString &text);

private:
    // The form B registration id of the view's current row; empty without one.
    QString currentFormB() const;

    Ui::StoreForm *ui;
    QPointer<StoreTableModel> m_model;
    QSortFilterProxyModel *m_proxy;
};

#endif // STOREFORM_H
