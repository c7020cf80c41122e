#ifndef EDITACT_H
#define EDITACT_H

#include "forms/documenteditor.h"
#include "records/actitem.h"

#include <QModelIndex>

class CreateActPositionsTableModel;
class ProductsTableModel;
class QSortFilterProxyModel;

namespace Ui {
class EditAct;
}

// The tab in which the user composes a charge-on act: number, date, base and
// comment, and lines of products chosen from the product directory, each
// with what its form A states. The editor never stores or sends anything
// itself: it hands the act to the form controller, to send (needSendAct) or,
// when its tab is closed, to save (needSaveAct). From the send on it is
// read-only as a DocumentEditor is, so the act never goes twice and the
// stored one is never overwritten by this older copy.
class EditAct : public DocumentEditor
{
    Q_OBJECT

public:
    explicit EditAct(const ActItem &act, QWidget *parent = nullptr);
    ~EditAct() override;

signals:
    void needSaveAct(const ActItem &act, bool withoutQuestion);
    void needSendAct(const ActItem &act);

private slots:
    void productsFilterChanged(const QString &text);
    // Takes the chooser's current row (not the clicked index), which the
    // double click has made current.
    void addPosition(const QModelIndex &clicked);
    void editPosition(const QModelIndex &index);
    // Marks of a line have no view here and no widget starts the scanner:
    // both do nothing.
    void positionsScroll(const QModelIndex &current);
    void on_aDeleteLine_triggered();
    void on_aAddFmarks_triggered();
    void addFmark(const QString &mark);
    void on_aDelFmark_triggered();

private:
    void initTables();
    void fillFromAct();
    // The act as the widgets show it, always of the charge-on type.
    ActItem act();
    // Runs the form-A dialog on the data; false when it was cancelled.
    static bool editInformA(InformAItem &informA);
    bool readyToSend() override;
    void requestSend() override;
    void requestSave() override;
    bool takeStored() override;
    void showDocument() override;
    void lockWidgets(bool locked) override;

    Ui::EditAct *form;
    ActItem m_act;
    ProductsTableModel *m_productsModel = nullptr;
    QSortFilterProxyModel *m_productsProxy = nullptr;
    CreateActPositionsTableModel *m_positionsModel = nullptr;
};

#endif // EDITACT_H
