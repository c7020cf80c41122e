/*
 * Runs message boxes, the error dialog and dialogs built elsewhere as real Qt windows. Calls block
 * in a nested event loop until the user answers, except a message whose request does not wait,
 * which stays open after the call has returned.
 */
#include "main/widgetdialogseam.h"

#include "errors/errordialog.h"

#include <QDialog>
#include <QMessageBox>
#include <QScopedPointer>

// showMessage casts the icon and buttons straight across and returns the number from exec()
// unchanged, so both enumerations must share their values.
static_assert(int(DialogSeam::Yes) == int(QMessageBox::Yes)
                  && int(DialogSeam::Cancel) == int(QMessageBox::Cancel)
                  && int(DialogSeam::RestoreDefaults) == int(QMessageBox::RestoreDefaults)
                  && int(DialogSeam::Question) == int(QMessageBox::Question),
              "the seam's buttons and icons are those of QMessageBox");

void WidgetDialogSeam::showError(qint16 code, const QString &message, const QString &fileName,
                                 qint16 line)
{
    QScopedPointer<ErrorDialog> dialog(new ErrorDialog(code, message, fileName, line));
    dialog->exec();
}

int WidgetDialogSeam::showMessage(const MessageRequest &request)
{
    // The box starts as a raw pointer because its owner depends on the path below. A parent that
    // is not a widget becomes null here.
    auto *box = new QMessageBox(static_cast<QMessageBox::Icon>(request.icon), request.title,
                                request.text,
                                QMessageBox::StandardButtons(static_cast<int>(request.buttons)),
                                qobject_cast<QWidget *>(request.parent));
    // The texts carry numbers, names and marks from outside.
    box->setTextFormat(Qt::PlainText);
    if (request.defaultButton != NoButton)
        box->setDefaultButton(static_cast<QMessageBox::StandardButton>(request.defaultButton));
    if (!request.waits) {
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Left open, it does not keep the program from ending with its
        // main window.
        box->setAttribute(Qt::WA_QuitOnClose, false);
        box->setModal(false);
        box->show();
        return NoButton;
    }
    const QScopedPointer<QMessageBox> owned(box);
    return box->exec();
}

int WidgetDialogSeam::execDialog(QObject *dialog)
{
    // A null pointer or an object that is not a QDialog counts as Rejected. The dialog is not
    // deleted here.
    auto *widget = qobject_cast<QDialog *>(dialog);
    return widget ? widget->exec() : Rejected;
}
