#ifndef ABOUTDLG_H
#define ABOUTDLG_H

#include <QDialog>

namespace Ui {
class AboutDlg;
}

// What the program is and what it works with: its version, the metadata
// version of its database, the UTM last seen, the database file and where to
// get support. The values are read once, when it is made.
class AboutDlg : public QDialog
{
    Q_OBJECT

public:
    // The firm that supports the program.
    static constexpr const char *SupportSite = "https://varenta.ru";
    static constexpr const char *SupportEmail = "support@varenta.ru";

    explicit AboutDlg(QWidget *parent = nullptr);
    ~AboutDlg() override;

private:
    Ui::AboutDlg *ui;
};

#endif // ABOUTDLG_H
