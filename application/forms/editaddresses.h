#ifndef EDITADDRESSES_H
#define EDITADDRESSES_H

#include <QWidget>

namespace Ui {
class EditAddresses;
}

// A form kept for the "addresses" table; it shows nothing yet and nothing
// opens it. Addresses are seen through the counterparty directory.
class EditAddresses : public QWidget
{
    Q_OBJECT

public:
    explicit EditAddresses(QWidget *parent = nullptr);
    ~EditAddresses() override;

private:
    Ui::EditAddresses *ui;
};

#endif // EDITADDRESSES_H
