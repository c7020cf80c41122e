/*
 * Wraps a scanning form in a dialog: the form's two signals end the dialog, and loading a position
 * goes straight through to the form, which keeps all the marks.
 */
#include "forms/fmarksdialog.h"
#include "ui_fmarksdialog.h"

#include "forms/fmarksform.h"

#include <QVBoxLayout>

FmarksDialog::FmarksDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FmarksDialog)
{
    ui->setupUi(this);
    auto *layout = new QVBoxLayout(this);
    m_form = new FmarksForm(FmarksForm::ScanningKind, this);
    layout->addWidget(m_form);
    connect(m_form, &FmarksForm::ok, this, &QDialog::accept);
    connect(m_form, &FmarksForm::cancel, this, &QDialog::reject);
}

FmarksDialog::~FmarksDialog()
{
    delete ui;
}

void FmarksDialog::refresh(uint idPos, const QStringList &scanned, int mode)
{
    m_form->chooseMode(mode);
    m_form->refresh(idPos, scanned);
    // Read last, because the form's refresh() sets the title from the position it loads.
    setWindowTitle(m_form->windowTitle());
}
