#ifndef EDITACTWRITEOFF_H
#define EDITACTWRITEOFF_H

#include "forms/documenteditor.h"
#include "records/actitem.h"

#include <QModelIndex>
#include <QStringList>

class EditActWriteOffPositionsTableModel;
class QSortFilterProxyModel;
class StoreTableModel;

namespace Ui {
class EditActWriteOff;
}

// The tab in which the user composes a write-off act from the warehouse
// stock: number, date, reason and comment, lines picked from the stock list
// by double click. The form never stores or sends anything itself: it hands
// the act to the form controller, to send (needSendAct) or, when its tab is
// closed, to save (needSaveAct). From the send on it is read-only as a
// DocumentEditor is, so the act never goes twice and the stored one is
// never overwritten by this older copy.
class EditActWriteOff : public DocumentEditor
{
    Q_OBJECT

public:
    explicit EditActWriteOff(const ActItem &act, QWidget *parent = nullptr);
    ~EditActWriteOff() override;

    // The reasons of the EGAIS write-off type, stored exactly so.
    static QStringList writeOffReasons();

signals:
    void needSaveAct(const ActItem &act, bool withoutQuestion);
    void needSendAct(const ActItem &act);

public slots:
    void storeFilterChanged(const QString &text);
    // Takes the stock list's current row (not the clicked index): a new line
    // of its form B, or one more of the line already taken from it.
    void addPosition(const QModelIndex &clicked);

private slots:
    void on_aDeletePos_triggered();

private:
    void initTables();
    void fillFromAct();
    ActItem buildAct();
    bool readyToSend() override;
    void requestSend() override;
    void requestSave() override;
    bool takeStored() override;
    void showDocument() override { fillFromAct(); }
    void lockWidgets(bool locked) override;

    Ui::EditActWriteOff *ui;
    ActItem m_act;
    StoreTableModel *m_storeModel = nullptr;
    QSortFilterProxyModel *m_storeProxy = nullptr;
    EditActWriteOffPositionsTableModel *m_positionsModel = nullptr;
};

#endif // EDITACTWRITEOFF_H
