#ifndef EDITPRODUCTS_H
#define EDITPRODUCTS_H

#include <QWidget>

class EditProductsModel;
class QSortFilterProxyModel;

namespace Ui {
class EditProducts;
}

// The product directory tab: the products of the database with their
// producer and importer, a search field, and an edit mode (the edit button)
// in which cells are edited in place and written at once, blank products
// are inserted and unused products deleted.
class EditProducts : public QWidget
{
    Q_OBJECT

public:
    explicit EditProducts(QWidget *parent = nullptr);
    ~EditProducts() override;

private slots:
    void filterChanged(const QString &text);
    void on_aInsert_triggered();
    void on_tbDelete_clicked();
    void on_tbEdit_toggled(bool checked);

private:
    void initModel();

    Ui::EditProducts *ui;
    EditProductsModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
};

#endif // EDITPRODUCTS_H
