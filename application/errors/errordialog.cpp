/*
 * Builds the error window in code, without a form file: the code, the message text and the source
 * place stand from top to bottom above one closing button. The constructor fills in everything
 * from its arguments.
 */
#include "errors/errordialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

ErrorDialog::ErrorDialog(qint16 code, const QString &message, const QString &fileName, qint16 line,
                         QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Ошибка"));
    setModal(true);
    resize(649, 363);

    // The dialog is the parent of each widget made here, so Qt deletes them with it, including the
    // caption labels that no member keeps.
    auto *layout = new QVBoxLayout(this);
    auto *codeRow = new QHBoxLayout;
    codeRow->addWidget(new QLabel(QStringLiteral("Код ошибки:"), this));
    m_code = new QLabel(QString::number(code), this);
    m_code->setObjectName(QStringLiteral("lbErrorCode"));
    codeRow->addWidget(m_code);
    codeRow->addStretch();
    layout->addLayout(codeRow);

    layout->addWidget(new QLabel(QStringLiteral("Сообщение: "), this));
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("teErrorText"));
    m_text->setReadOnly(true);
    m_text->setPlainText(message);
    // A message longer than the box is shown from its first line.
    m_text->moveCursor(QTextCursor::Start);
    layout->addWidget(m_text);

    m_place = new QLabel(QStringLiteral("Файл %1, строка %2").arg(fileName).arg(line), this);
    m_place->setObjectName(QStringLiteral("lbErrorPlace"));
    layout->addWidget(m_place);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_close = new QPushButton(QStringLiteral("Закрыть"), this);
    m_close->setObjectName(QStringLiteral("pbClose"));
    // Closing by the button ends the dialog with the Accepted result.
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
}
