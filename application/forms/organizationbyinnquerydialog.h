#ifndef ORGANIZATIONBYINNQUERYDIALOG_H
#define ORGANIZATIONBYINNQUERYDIALOG_H

#include <QDialog>

namespace Ui {
class OrganizationByInnQueryDialog;
}

// Asks what to query EGAIS about an organisation: by FSRAR ID or INN, and
// whether its products too. It only gathers input; the form controller sends.
class OrganizationByInnQueryDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OrganizationByInnQueryDialog(QWidget *parent = nullptr);
    ~OrganizationByInnQueryDialog() override;

    // The parameter name as EGAIS spells it: "СИО" or "ИНН".
    QString paramName() const;
    // As typed, unchecked.
    QString paramValue() const;
    bool queryProducts() const;

private:
    Ui::OrganizationByInnQueryDialog *ui;
};

#endif // ORGANIZATIONBYINNQUERYDIALOG_H
