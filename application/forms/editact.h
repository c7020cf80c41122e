#ifndef EDITACT_H
#define EDITACT_H

#include "records/actitem.h"

#include <QWidget>

// The editor of a stock act. Placeholder with the editor's interface until
// the editor itself arrives.
class EditAct : public QWidget
{
    Q_OBJECT

public:
    EditAct(const ActItem &act, QWidget *parent = nullptr);
    // Hands the act over to be stored after a question.
    ~EditAct() override;

signals:
    void needSaveAct(const ActItem &act, bool withoutQuestion);
    void needSendAct(const ActItem &act);

public slots:
    void send();

private:
    ActItem m_act;
};

#endif // EDITACT_H
