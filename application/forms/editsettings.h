#ifndef EDITSETTINGS_H
#define EDITSETTINGS_H

#include <QWidget>

class QTreeWidgetItem;

namespace Ui {
class EditSettings;
}

// The settings tab: the UTM's address and the organisation's requisites,
// edited as plain text. The values live in the settings; the form reads
// them when it is made and writes them only on Save, together with the
// FSRAR ID of the current client's row.
class EditSettings : public QWidget
{
    Q_OBJECT

public:
    explicit EditSettings(QWidget *parent = nullptr);
    ~EditSettings() override;

signals:
    // The settings file has been written.
    void settingsChanged();

public slots:
    void treeItemChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);

private slots:
    void on_bSave_clicked();
    void on_bCancel_clicked();

private:
    void loadSettings();
    // False when the settings file could not be written: the user has been
    // told, and the settings are as they were before.
    bool saveSettings();
    // The sub-window that holds the form, or the form itself on its own.
    void closeTab();

    Ui::EditSettings *ui;
};

#endif // EDITSETTINGS_H
