#include "forms/editproducts.h"
#include "ui_editproducts.h"

#include "common/dialogseam.h"
#include "db/dbproductscontroller.h"
#include "db/editproductsmodel.h"
#include "forms/capacityeditdelegate.h"
#include "forms/columnwidths.h"
#include "forms/findpersondelegate.h"
#include "forms/listquery.h"

#include <QSortFilterProxyModel>

namespace {

const QString DeleteTitle = QStringLiteral("Удаление записи");

} // namespace

EditProducts::EditProducts(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::EditProducts)
{
    ui->setupUi(this);
    ui->tbEdit->setDefaultAction(ui->aEdit);
    ui->tbInsert->setDefaultAction(ui->aInsert);
    ui->tbDelete->setDefaultAction(ui->aDelete);
    initModel();
    connect(ui->leFind, &QLineEdit::textChanged, this, &EditProducts::filterChanged);
}

EditProducts::~EditProducts()
{
    delete ui;
}

void EditProducts::initModel()
{
    m_model = new EditProductsModel(this);
    m_proxy = ListQuery::searchProxy(m_model, this);
    // The model announces an edited cell before it writes it. A proxy that
    // filtered again on that would drop the row from under its own editor;
    // the view, losing its current row, has the model write re-entrantly,
    // and the proxy's row map breaks. The list is filtered again when it is
    // read again, on leaving the edit mode.
    m_proxy->setDynamicSortFilter(false);

    QTableView *view = ui->tvProducts;
    view->setModel(m_proxy);
    view->hideColumn(EditProductsModel::Id);
    view->verticalHeader()->hide();
    view->setItemDelegateForColumn(EditProductsModel::Producer,
                                   new FindPersonDelegate(false, this));
    view->setItemDelegateForColumn(EditProductsModel::Importer, new FindPersonDelegate(true, this));
    view->setItemDelegateForColumn(EditProductsModel::Capacity, new CapacityEditDelegate(this));
    const QList<QPair<int, int>> widths
        = {{EditProductsModel::Name, 200},     {EditProductsModel::Capacity, 50},
           {EditProductsModel::AlcCode, 180},  {EditProductsModel::ProductVCode, 50},
           {EditProductsModel::Producer, 200}, {EditProductsModel::Importer, 200},
           {EditProductsModel::Ean, 100}};
    ColumnWidths(view).set(widths);

    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->tbInsert->setEnabled(false);
    ui->tbDelete->setEnabled(false);
}

void EditProducts::filterChanged(const QString &text)
{
    m_proxy->setFilterFixedString(text);
}

void EditProducts::on_tbEdit_toggled(bool checked)
{
    ui->tvProducts->setEditTriggers(checked ? QAbstractItemView::DoubleClicked
                                            : QAbstractItemView::NoEditTriggers);
    ui->tbInsert->setEnabled(checked);
    ui->tbDelete->setEnabled(checked);
    if (!checked)
        m_model->select();
}

void EditProducts::on_aInsert_triggered()
{
    if (m_model->insertRow(0, QModelIndex()) > 0)
        m_model->select();
}

void EditProducts::on_tbDelete_clicked()
{
    const QModelIndex current = m_proxy->mapToSource(ui->tvProducts->currentIndex());
    if (!current.isValid())
        return;
    const int row = current.row();
    const QString name = m_model->index(row, EditProductsModel::Name).data().toString();
    const int id = m_model->index(row, EditProductsModel::Id).data().toInt();

    // Foreign keys are off: the database would let a product go from under
    // the documents and stock that name it.
    const auto refuseUsed = [this, &name] {
        DialogSeam::warning(
            DeleteTitle,
            QStringLiteral(
                "Товар \"%1\" используется в документах или остатках, удалить его нельзя")
                .arg(name),
            DialogSeam::Ok, DialogSeam::NoButton, this);
    };
    if (DbProductsController().isProductUsed(id)) {
        refuseUsed();
        return;
    }
    if (DialogSeam::question(DeleteTitle,
                             QStringLiteral("Удалить товар \"%1\" из справочника?").arg(name),
                             DialogSeam::Yes | DialogSeam::No, DialogSeam::NoButton, this)
        != DialogSeam::Yes)
        return;

    // While the question was open a UTM session may have stored a document
    // or stock naming the product: checked again with the deletion itself.
    switch (DbProductsController().deleteUnusedProduct(id)) {
    case DbProductsController::Deletion::Deleted:
        m_model->select();
        break;
    case DbProductsController::Deletion::InUse:
        refuseUsed();
        break;
    case DbProductsController::Deletion::Failed:
        break;
    }
}
