#ifndef SCANFMARKSFORM_H
#define SCANFMARKSFORM_H

#include <QDialog>

namespace Ui {
class ScanFmarksForm;
}

// Takes excise marks one after another, from a scanner that ends each code
// with Return or from the keyboard, and hands each on as it comes.
class ScanFmarksForm : public QDialog
{
    Q_OBJECT

public:
    explicit ScanFmarksForm(QWidget *parent = nullptr);
    ~ScanFmarksForm() override;

signals:
    // One mark exactly as entered: not trimmed, checked or deduplicated.
    void addFmark(const QString &mark);

private slots:
    void on_aAddFmark_triggered();

private:
    Ui::ScanFmarksForm *ui;
};

#endif // SCANFMARKSFORM_H
