#ifndef WAYBILLACTS_H
#define WAYBILLACTS_H

#include "records/waybillitem.h"

#include <QPointer>
#include <QWidget>

class QModelIndex;
class WaybillActsTableModel;

namespace Ui {
class WaybillActs;
}

// The acts recorded for one waybill with the EGAIS answer to each and its
// state in the UTM. An act whose sending failed can be queued again: the
// form puts it back into the state the core's next exchange with the UTM
// sends. One whose sending is not confirmed goes again only on the user's
// word, which the form controller asks for.
class WaybillActs : public QWidget
{
    Q_OBJECT

public:
    explicit WaybillActs(int id, QWidget *parent = nullptr);
    ~WaybillActs() override;

signals:
    void needResendAct(quint32 idAct);

private slots:
    void actsScroll(const QModelIndex &current);
    void on_aResendToUtm_triggered();

private:
    Ui::WaybillActs *ui;
    WaybillItem m_waybill;
    QPointer<WaybillActsTableModel> m_model;
};

#endif // WAYBILLACTS_H
