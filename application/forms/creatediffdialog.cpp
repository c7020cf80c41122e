/*
 * Builds the reply act for a received waybill and fills the caller's act with it. The constructor
 * sets the header fields and, for a discrepancy act only, copies the waybill's lines into a table.
 * The row number links that table, the copied lines and the three mark maps, so rows must keep the
 * order of m_positions. The excise-mark dialog lowers a row's real quantity and records its
 * missing marks. On sending, needAccept checks the header first and only then writes to the act,
 * which must outlive the dialog and have its type set beforehand.
 */
#include "forms/creatediffdialog.h"
#include "ui_creatediffdialog.h"

#include "common/dialogseam.h"
#include "forms/columnwidths.h"
#include "forms/diffeditdelegate.h"
#include "forms/fmarksdialog.h"
#include "forms/fmarksform.h"
#include "forms/outsidetext.h"
#include "requests/documentbounds.h"

#include <QDate>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableWidgetItem>

#include <memory>

namespace {

// The words are in the genitive because they follow "Создание акта" in the window title and the
// heading. A type outside 1 to 3 still gets a readable title, and the constructor then hides the
// table for it.
QString kindWord(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("подтверждения");
    case 2:
        return QStringLiteral("отказа");
    case 3:
        return QStringLiteral("расхождения");
    default:
        return QStringLiteral("неизвестного типа");
    }
}

// Must agree with case 3 of kindWord. The constructor shows the table for this type, and
// needAccept writes lines for no other.
const int DiscrepancyAct = 3;

} // namespace

CreateDiffDialog::CreateDiffDialog(const WaybillItem *waybill, ActItem *act, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::CreateDiffDialog)
    , m_act(act)
{
    ui->setupUi(this);
    const QString word = kindWord(act->type);
    setWindowTitle(QStringLiteral("Создание акта %1").arg(word));
    // The three-argument arg() fills all places in one pass, so a waybill number that happens to
    // contain "%3" is not replaced a second time.
    ui->lbTitle->setText(
        QStringLiteral("Создание акта %1 для накладной № %2 от %3")
            .arg(word, waybill->number, waybill->date.toString(QStringLiteral("dd.MM.yyyy"))));
    ui->deActDate->setDate(QDate::currentDate());
    ui->leActNo->setText(act->actNumber);

    if (m_act->type == DiscrepancyAct) {
        // A copy, because the waybill pointer is not kept after the constructor.
        m_positions = waybill->positions;
        // setItemDelegate does not take ownership, so the dialog is made the parent and deletes
        // the delegate.
        auto *delegate = new DiffEditDelegate;
        delegate->setParent(this);
        // The real quantity is bounded by the waybill's quantity: a line
        // without marks (beer, unpacked goods) still arrives in part.
        delegate->setBoundColumn(ColQuantity);
        ui->twPositions->setItemDelegate(delegate);
        fillPositions();
    } else {
        // Without the table the window would keep its empty space, hence the new size.
        ui->wPositions->hide();
        adjustSize();
    }

    connect(ui->pbSend, &QPushButton::clicked, this, &CreateDiffDialog::needAccept);
    // No connect() names on_actionAddFmarks_triggered: setupUi links it by name, so renaming the
    // slot or the action breaks the link without a compile error.
    ui->tbFmarks->setDefaultAction(ui->actionAddFmarks);
    // Must come after setDefaultAction, which gives the button the enabled state of the action.
    // positionsScroll enables it once a row is current.
    ui->tbFmarks->setEnabled(false);
    connect(ui->twPositions->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CreateDiffDialog::positionsScroll);
}

CreateDiffDialog::~CreateDiffDialog()
{
    delete ui;
}

void CreateDiffDialog::fillPositions()
{
    QTableWidget *table = ui->twPositions;
    table->setRowCount(m_positions.size());
    // The header labels, the texts of a row and the widths below each hold eight entries in the
    // order of the Column enum. A new column has to be added to all of them.
    table->setColumnCount(8);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("№"), QStringLiteral("Код ЕГАИС"), QStringLiteral("Наименование"),
         QStringLiteral("Объем"), QStringLiteral("Производитель"), QStringLiteral("Кол. в накл."),
         QStringLiteral("Марок"), QStringLiteral("Кол. реал.")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);

    QFont bold = table->font();
    bold.setWeight(75);
    for (int row = 0; row < m_positions.size(); ++row) {
        const WaybillPositionItem &position = m_positions.at(row);
        const QString quantity = QString::number(position.quantity);
        // A capacity of 500 is shown as "0.500". The last text repeats the waybill's quantity, so
        // a line the user never touches is reported as fully arrived.
        const QStringList texts{position.identity,
                                position.product.egaisCode,
                                position.product.name,
                                QString::number(position.product.capacity / 1000.0, 'f', 3),
                                position.product.producer.fullName,
                                quantity,
                                QString::number(position.marks.size()),
                                quantity};
        for (int column = 0; column < texts.size(); ++column) {
            auto *item = new QTableWidgetItem(texts.at(column));
            item->setToolTip(OutsideText::toolTip(texts.at(column)));
            // Only the real quantity stays editable, so the delegate set on the whole table opens
            // an editor in that column alone.
            if (column == ColRealQuantity)
                item->setData(Qt::FontRole, bold);
            else
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            table->setItem(row, column, item);
        }
    }

    ColumnWidths(table).setFrom(0, {30, 180, 300, 70, 350, 85, 80, 80});
}

uint CreateDiffDialog::currentPositionId() const
{
    const QModelIndex current = ui->twPositions->currentIndex();
    if (!current.isValid() || current.row() >= m_positions.size())
        return 0;
    // A negative id becomes 0, since a plain cast would turn -1 into 4294967295.
    return uint(qMax(m_positions.at(current.row()).id, 0));
}

void CreateDiffDialog::positionsScroll(const QModelIndex &index)
{
    ui->tbFmarks->setEnabled(index.isValid());
}

// Lets the user enter marks for the current row and derives its real quantity from the missing
// ones. Cancelling leaves the cell and all three maps as they were.
void CreateDiffDialog::on_actionAddFmarks_triggered()
{
    const int row = ui->twPositions->currentRow();
    if (row < 0 || row >= m_positions.size())
        return;
    // One excise-mark dialog per run: the marks entered live on here.
    std::unique_ptr<FmarksDialog> fmarksDialog(new FmarksDialog);
    // The same marks read in the other mode would turn missing into arrived.
    fmarksDialog->refresh(currentPositionId(), m_enteredMarks.value(uint(row)),
                          m_marksModes.value(uint(row), FmarksForm::DiffMode));
    if (DialogSeam::exec(fmarksDialog.get()) != QDialog::Accepted)
        return;

    const QStringList missing = fmarksDialog->form()->missingMarks();
    // A waybill may list more marks than its quantity: then nothing arrived,
    // never a wrapped-around count.
    const quint32 quantity = m_positions.at(row).quantity;
    const quint32 lost = quint32(missing.size());
    // With a quantity of 12 and 3 missing marks the row gets 9; with 2 and 3 it gets 0. The count
    // starts from the waybill's quantity, not from the cell, so it replaces a number typed there
    // by hand.
    const quint32 real = quantity > lost ? quantity - lost : 0;
    QTableWidgetItem *item = ui->twPositions->item(row, ColRealQuantity);
    if (item)
        item->setText(QString::number(real));
    // The entered marks and their mode serve to reopen the dialog as it was left; the missing
    // marks go into the act.
    m_enteredMarks.insert(uint(row), fmarksDialog->form()->enteredMarks());
    m_marksModes.insert(uint(row), fmarksDialog->form()->mode());
    m_missingMarks.insert(uint(row), missing);
}

void CreateDiffDialog::needAccept()
{
    if (ui->leActNo->text().isEmpty()) {
        DialogSeam::warning(QString(), QStringLiteral("Введите номер акта"), DialogSeam::Ok,
                            DialogSeam::NoButton, this);
        return;
    }
    // The checks run on a copy, so a refused header leaves the caller's act untouched and the
    // dialog open for correction.
    ActItem header = *m_act;
    header.actNumber = ui->leActNo->text();
    header.actDate = ui->deActDate->date();
    header.description = ui->leComment->text();
    const QStringList problems = DocumentBounds::actProblems(header);
    if (!problems.isEmpty()) {
        DialogSeam::warning(QString(), problems.join(QLatin1Char('\n')), DialogSeam::Ok,
                            DialogSeam::NoButton, this);
        return;
    }
    m_act->actNumber = header.actNumber;
    m_act->actDate = header.actDate;
    m_act->description = header.description;

    if (m_act->type == DiscrepancyAct) {
        QList<ActPositionItem> lines;
        for (int row = 0; row < ui->twPositions->rowCount() && row < m_positions.size(); ++row) {
            const QTableWidgetItem *real = ui->twPositions->item(row, ColRealQuantity);
            if (!real)
                continue;
            const WaybillPositionItem &position = m_positions.at(row);
            ActPositionItem line;
            line.identity = position.identity;
            line.currFormBRegId = position.currFormBRegId;
            line.product = position.product;
            line.quantity = real->text().toUInt(nullptr, 10);
            // Empty for a row whose mark dialog was never accepted, even if its quantity was
            // lowered by hand.
            line.marks = m_missingMarks.value(uint(row));
            lines << line;
        }
        // Replaces whatever lines the act held before.
        m_act->positions = lines;
    }
    // Comes last, so a caller that sees Accepted finds the act complete.
    accept();
}
