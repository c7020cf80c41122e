#ifndef EDITINFORMAFORM_H
#define EDITINFORMAFORM_H

#include "records/informaitem.h"

#include <QDialog>

namespace Ui {
class EditInformAForm;
}

// Edits what form A of one charge-on act line states: its quantity, the
// bottling date, the TTN the goods came with and their EGAIS fixation.
class EditInformAForm : public QDialog
{
    Q_OBJECT

public:
    explicit EditInformAForm(QWidget *parent = nullptr);
    ~EditInformAForm() override;

    // A null date leaves its field at the date it shows (1 January 2000 at
    // first).
    void setInformA(const InformAItem &informA);
    // The fields as they stand: a quantity that is no whole number gives 0,
    // and every date is the one shown, never null.
    InformAItem informAItem() const;

private:
    Ui::EditInformAForm *ui;
};

#endif // EDITINFORMAFORM_H
