#ifndef FMARKSDIALOG_H
#define FMARKSDIALOG_H

#include "forms/fmarksform.h"

#include <QDialog>
#include <QStringList>

namespace Ui {
class FmarksDialog;
}

// A scanning excise-mark form as a modal dialog: OK accepts it, Отмена and
// closing the window reject it. Its caller runs it through DialogSeam::exec
// and, when it was accepted, reads the entered and missing marks from form().
class FmarksDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FmarksDialog(QWidget *parent = nullptr);
    ~FmarksDialog() override;

    // Loads the waybill position with the marks entered for it before, in
    // the mode they were entered in, and takes the form's title.
    void refresh(uint idPos, const QStringList &scanned, int mode = FmarksForm::DiffMode);
    FmarksForm *form() const { return m_form; }

private:
    Ui::FmarksDialog *ui;
    FmarksForm *m_form;
};

#endif // FMARKSDIALOG_H
