#ifndef FINDPERSONDIALOG_H
#define FINDPERSONDIALOG_H

#include <QDialog>
#include <QString>

class FindPersonTableModel;
class QSortFilterProxyModel;

namespace Ui {
class FindPersonDialog;
}

// Picks one counterparty (an organisation with an FSRAR ID) from a
// filterable list; made for one choice, run modally by its caller, which
// reads personId() after an accepted result. "Очистить", when the caller
// allows it, accepts with no person (id 0).
class FindPersonDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FindPersonDialog(QWidget *parent = nullptr, bool clearEnabled = false);
    ~FindPersonDialog() override;

    // 0 when nothing was picked.
    int personId() const { return m_personId; }
    // "name (FSRAR ID)" of the picked person; null after "Очистить".
    QString personName() const { return m_personName; }

private slots:
    void filterChanged(const QString &filterText);
    // Picks the current row and accepts; without one the dialog stays open,
    // so that "Выбрать" never empties a field by mistake.
    void okClicked();
    void clearClicked();
    // Stores a new empty organisation; the list is not reloaded.
    void insertItem();
    // Organisations are edited in the counterparty directory.
    void editItem();
    void deleteItem();

private:
    Ui::FindPersonDialog *ui;
    FindPersonTableModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    int m_personId = 0;
    QString m_personName = QStringLiteral("");
};

#endif // FINDPERSONDIALOG_H
