#ifndef EDITPERSONS_H
#define EDITPERSONS_H

#include <QWidget>

class EditPersonsModel;
class QSortFilterProxyModel;

namespace Ui {
class EditPersons;
}

// The counterparty directory tab: the organisations of the database with
// their addresses and a search field. Organisations come from EGAIS
// documents, so the list only shows them: insert and delete stay disabled
// and the edit button changes nothing.
class EditPersons : public QWidget
{
    Q_OBJECT

public:
    explicit EditPersons(QWidget *parent = nullptr);
    ~EditPersons() override;

private slots:
    void filterChanged(const QString &text);
    void on_aEdit_triggered(bool checked);
    void on_aInsert_triggered();
    void on_aDelete_triggered();

private:
    void initModel();

    Ui::EditPersons *ui;
    EditPersonsModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
};

#endif // EDITPERSONS_H
