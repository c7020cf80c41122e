#ifndef SHOWACTS_H
#define SHOWACTS_H

#include <QModelIndex>
#include <QWidget>

class ActPositionsTableModel;
class ActsTableModel;
class QSortFilterProxyModel;

namespace Ui {
class ShowActs;
}

// The acts tab: every act kept locally, narrowed by kind and by a text,
// with the header and lines of the current act. The form controller deletes
// an act or opens the marks of a line when the form asks.
class ShowActs : public QWidget
{
    Q_OBJECT

public:
    explicit ShowActs(QWidget *parent = nullptr);
    ~ShowActs() override;

signals:
    void needDeleteAct(quint32 idAct);
    // The act's sending is not confirmed: the user asks to send it again.
    void needResendAct(quint32 idAct);
    void needShowFmarks(quint32 idActPos);
    // A double click on an act that is a draft: the user opens it for
    // editing.
    void needEditAct(quint32 idAct);

public slots:
    // Lists every kind again, the kind filter back on "<Все>".
    void refresh();
    // The act's stored state may have changed, or the core has taken it up
    // (it is being posted, or its row still lacks what the UTM answered) or
    // let it go: the list shows it again, and when it is the current act,
    // the actions follow it.
    void actStateChanged(quint32 idAct);

private slots:
    void actsScroll(const QModelIndex &index);
    void actsDblClick();
    void actPositionsScroll(const QModelIndex &index);
    void typeFilterChanged();
    void filterTextChanged(const QString &text);
    void on_aDelAct_triggered();
    void on_aResendAct_triggered();
    void on_aShowMarks_triggered();

private:
    void setUpActsView();
    void setUpPositionsView();
    void fillTypeFilter();
    // A reload drops the view's current row without telling anyone: the
    // header, the lines and the actions are put back as for no act.
    void reloadActs(quint8 actType);
    int currentActRow() const;
    int currentActId() const;
    // Deletion offered only for an act its stored row lets go now, sending
    // again only for one whose sending is not confirmed; neither for an act
    // the core holds (PostingLedger::heldNow).
    void offerActions(int actId);
    int currentPositionId() const;

    Ui::ShowActs *ui;
    ActsTableModel *m_acts;
    QSortFilterProxyModel *m_proxy;
    ActPositionsTableModel *m_positions;
};

#endif // SHOWACTS_H
