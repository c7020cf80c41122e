#ifndef CREATEWAYBILLFORM_H
#define CREATEWAYBILLFORM_H

#include "records/waybillitem.h"

#include <QWidget>

// The editor of an outgoing waybill. Placeholder with the editor's
// interface until the editor itself arrives.
class CreateWaybillForm : public QWidget
{
    Q_OBJECT

public:
    CreateWaybillForm(WaybillItem *waybill, QWidget *parent = nullptr);
    // Hands the waybill over to be stored without a question.
    ~CreateWaybillForm() override;

signals:
    void needSendWaybill(const WaybillItem &item);
    void needSaveWaybill(const WaybillItem &item, bool force);

public slots:
    void send();

private:
    WaybillItem m_waybill;
};

#endif // CREATEWAYBILLFORM_H
