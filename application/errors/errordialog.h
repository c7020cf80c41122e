#ifndef ERRORDIALOG_H
#define ERRORDIALOG_H

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// Shows one programming or resource failure: its code, its message and the
// source file and line it was raised at.
class ErrorDialog : public QDialog
{
    Q_OBJECT

public:
    ErrorDialog(qint16 code, const QString &message, const QString &fileName, qint16 line,
                QWidget *parent = nullptr);

private:
    QLabel *m_code = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_place = nullptr;
    QPushButton *m_close = nullptr;
};

#endif // ERRORDIALOG_H
