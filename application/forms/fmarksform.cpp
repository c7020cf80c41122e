/*
 * Works on three lists: the marks of the position, the entered ones and the missing ones. A
 * refresh method loads the first from a waybill, an act or the stock; scans and the table actions
 * change the second. setMode() then derives the third, gives the table its lists and updates the
 * counters, so a slot that changes a list ends by calling it with the current mode.
 */
#include "forms/fmarksform.h"
#include "ui_fmarksform.h"

#include "common/dialogseam.h"
#include "db/dbactscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "forms/actfmarkstablemodel.h"
#include "forms/columnwidths.h"
#include "forms/scannerkeyfilter.h"
#include "records/storeitem.h"

#include <QKeyEvent>
#include <QSet>

FmarksForm::FmarksForm(int kind, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::FmarksForm)
    , m_kind(kind)
{
    ui->setupUi(this);

    m_model = new ActFMarksTableModel(this);
    ui->tvMarks->setModel(m_model);
    ColumnWidths(ui->tvMarks).setFrom(0, {30, 600});
    ui->tvMarks->setSelectionBehavior(QAbstractItemView::SelectRows);

    connect(ui->pbOk, &QPushButton::clicked, this, &FmarksForm::okClicked);
    connect(ui->pbCancel, &QPushButton::clicked, this, &FmarksForm::cancel);

    // Viewing connects no mode buttons and installs no scanner filter; m_mode keeps its initial
    // DiffMode, which the refresh methods then draw.
    if (m_kind == ViewingKind) {
        ui->fButtons->hide();
        ui->leScan->hide();
        ui->fCompareMode->hide();
        ui->fTableActions->hide();
    } else if (m_kind == ScanningKind) {
        connect(ui->rbDiff, &QRadioButton::clicked, this, &FmarksForm::rbDiffModeClicked);
        connect(ui->rbDirect, &QRadioButton::clicked, this, &FmarksForm::rbDirectModeClicked);
        ui->rbDiff->setChecked(true);
        ui->tbAddAll->setDefaultAction(ui->aAddAllMarks);
        ui->tbDel->setDefaultAction(ui->aDelMark);
        ui->tbDelAll->setDefaultAction(ui->aDelAll);
        // The scanner types into whichever child has the focus.
        ScannerKeyFilter::install(this);
        // setChecked() emits no clicked(), so the mode slot has not run and the first drawing is
        // asked for here.
        setMode(DiffMode);
    }
}

FmarksForm::~FmarksForm()
{
    delete ui;
}

void FmarksForm::showPosition(const QString &name, const ProductItem &product)
{
    ui->leHeader->setText(
        QStringLiteral("Марки для позиции %1 - %2 %3)").arg(name, product.egaisCode, product.name));
    setWindowTitle(QStringLiteral("Марки для поз. %1").arg(name));
}

void FmarksForm::refresh(uint idPos, const QStringList &scanned)
{
    m_position = DbWaybillsController().loadPosition(idPos);
    showPosition(m_position.identity, m_position.product);
    m_document = m_position.marks;
    // The entered marks are replaced, not merged: a call without the second argument starts with
    // none.
    m_entered = scanned;
    setMode(m_mode);
}

void FmarksForm::refreshActPosFmarks(uint idPos)
{
    const ActPositionItem position = DbActsController().loadPosition(int(idPos));
    showPosition(position.identity, position.product);
    m_document = position.marks;
    setMode(m_mode);
}

void FmarksForm::refreshStore(const QString &formb)
{
    DbStoreController store;
    StoreItem position;
    if (store.loadPositionByFormB(position, formb))
        showPosition(position.formBRegId, position.product);
    m_document = store.loadMarksByFormB(formb);
    setMode(m_mode);
}

void FmarksForm::keyPressEvent(QKeyEvent *event)
{
    // Accepted for both kinds, so that the key does not travel on to a parent dialog, where Enter
    // could press the default button.
    event->accept();
    if (m_kind != ScanningKind)
        return;
    QString code;
    if (m_scan.takeKey(event->key(), &code))
        addMark(code);
}

void FmarksForm::warn(const QString &text)
{
    DialogSeam::warning(QStringLiteral("Ошибка ввода марки"), text);
}

void FmarksForm::addMark(const QString &mark)
{
    ui->leScan->setText(mark);
    // Emptied before the checks, so that a refused mark leaves nothing in front of the next scan.
    m_scan.clear();
    if (!m_document.contains(mark)) {
        warn(QStringLiteral("Марка %1\r\nне найдена в накладной").arg(mark));
        return;
    }
    if (m_entered.contains(mark)) {
        warn(QStringLiteral("Марка %1\r\nуже введена").arg(mark));
        return;
    }
    // The limit comes from m_position, which is loaded by refresh() alone. With a quantity of 3
    // and three marks entered, a fourth is refused.
    if (quint32(m_entered.size()) >= m_position.quantity) {
        warn(QStringLiteral("Количество марок не должно превышать количество товара в позиции"));
        return;
    }
    m_entered.append(mark);
    setMode(m_mode);
}

void FmarksForm::rbDiffModeClicked()
{
    setMode(DiffMode);
}

void FmarksForm::rbDirectModeClicked()
{
    setMode(DirectMode);
}

void FmarksForm::okClicked()
{
    emit ok();
}

// This slot and the two below are connected by their names in setupUi(); renaming one, or its
// action, drops the connection without a compile error.
void FmarksForm::on_aAddAllMarks_triggered()
{
    m_entered = m_document;
    setMode(m_mode);
}

void FmarksForm::on_aDelMark_triggered()
{
    const QModelIndex current = ui->tvMarks->currentIndex();
    if (!current.isValid())
        return;
    // The mark is found by its text, since in difference mode the table lists the document's marks
    // and its row is no index into m_entered. Removing a mark that was not entered changes
    // nothing.
    const QString mark = m_model->data(m_model->index(current.row(), 1)).toString();
    m_entered.removeOne(mark);
    setMode(m_mode);
}

void FmarksForm::on_aDelAll_triggered()
{
    m_entered.clear();
    setMode(m_mode);
}

void FmarksForm::chooseMode(int mode)
{
    if (mode == DirectMode)
        ui->rbDirect->setChecked(true);
    else if (mode == DiffMode)
        ui->rbDiff->setChecked(true);
    // Checking a button from code does not run its click slot, so the mode is applied explicitly.
    setMode(mode);
}

void FmarksForm::setMode(int mode)
{
    m_mode = mode;
    if (mode == DirectMode)
        showDirectMode();
    else if (mode == DiffMode)
        showDiffMode();
}

void FmarksForm::showDirectMode()
{
    m_missing = m_entered;
    // The table shows the entered marks against an empty list, as there is nothing to compare them
    // with in this mode.
    m_model->setMarkLists(&m_entered, &m_empty);
    showCounters(ActFMarksTableModel::NotFoundColor.name());
}

void FmarksForm::showDiffMode()
{
    // The document's order, each mark once, as the act will list them.
    const QSet<QString> entered(m_entered.cbegin(), m_entered.cend());
    QSet<QString> taken;
    m_missing.clear();
    for (const QString &mark : qAsConst(m_document)) {
        // For a document of A, B, B, C with A entered, the missing marks are B, C, and the
        // counters read 4, 1 and 2.
        if (!entered.contains(mark) && !taken.contains(mark)) {
            taken.insert(mark);
            m_missing.append(mark);
        }
    }
    // Viewing passes null instead of the entered list, since nothing is compared there.
    m_model->setMarkLists(&m_document, m_kind == ViewingKind ? nullptr : &m_entered);
    showCounters(ActFMarksTableModel::FoundColor.name());
}

// The missing counter keeps the not-found colour. The scanned counter shares it in direct mode,
// where the entered marks are the missing ones, and takes the found colour in difference mode.
void FmarksForm::showCounters(const QString &scannedColor)
{
    static const QString style = QStringLiteral("QLabel { background-color : %1;}");
    ui->lbMarksInWb->setText(QString::number(m_document.size()));
    ui->lbMarksScanned->setText(QString::number(m_entered.size()));
    ui->lbMarksInAct->setText(QString::number(m_missing.size()));
    ui->lbMarksScanned->setStyleSheet(style.arg(scannedColor));
    ui->lbMarksInAct->setStyleSheet(style.arg(ActFMarksTableModel::NotFoundColor.name()));
}
