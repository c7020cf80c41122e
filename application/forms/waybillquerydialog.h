#ifndef WAYBILLQUERYDIALOG_H
#define WAYBILLQUERYDIALOG_H

#include <QDialog>

namespace Ui {
class WaybillQueryDialog;
}

// Asks for the EGAIS registration id of a waybill to be sent again. It only
// gathers input; the form controller sends.
class WaybillQueryDialog : public QDialog
{
    Q_OBJECT

public:
    explicit WaybillQueryDialog(QWidget *parent = nullptr);
    ~WaybillQueryDialog() override;

    // As typed, unchecked.
    QString wbRegId() const;

private:
    Ui::WaybillQueryDialog *ui;
};

#endif // WAYBILLQUERYDIALOG_H
