#ifndef WIDGETDIALOGSEAM_H
#define WIDGETDIALOGSEAM_H

#include "common/dialogseam.h"

// The dialog seam of the running program: real message boxes, the error
// dialog and the program's own dialogs, each run modally.
class WidgetDialogSeam : public DialogSeam
{
public:
    void showError(qint16 code, const QString &message, const QString &fileName,
                   qint16 line) override;
    int showMessage(const MessageRequest &request) override;
    int execDialog(QObject *dialog) override;
};

#endif // WIDGETDIALOGSEAM_H
