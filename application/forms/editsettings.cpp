#include "forms/editsettings.h"
#include "ui_editsettings.h"

#include "common/dialogseam.h"
#include "db/dbclientscontroller.h"
#include "settings/settings.h"

#include <QMdiSubWindow>

EditSettings::EditSettings(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::EditSettings)
{
    ui->setupUi(this);
    loadSettings();
}

EditSettings::~EditSettings()
{
    delete ui;
}

void EditSettings::treeItemChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    if (current)
        ui->lbGroup->setText(current->text(0));
    ui->swSettings->setCurrentIndex(ui->twSettingsTree->currentIndex().row());
}

void EditSettings::on_bSave_clicked()
{
    if (saveSettings())
        closeTab();
}

void EditSettings::on_bCancel_clicked()
{
    closeTab();
}

void EditSettings::loadSettings()
{
    connect(ui->twSettingsTree, &QTreeWidget::currentItemChanged, this,
            &EditSettings::treeItemChanged);
    ui->twSettingsTree->setCurrentIndex(ui->twSettingsTree->model()->index(0, 0));

    Settings settings;
    ui->leHost->setText(Settings::utmHost());
    ui->lePort->setText(Settings::utmPort());
    ui->leInn->setText(Settings::inn());
    ui->leKpp->setText(Settings::kpp());
    ui->leFsrarId->setText(Settings::fsrarId());
}

bool EditSettings::saveSettings()
{
    Settings settings;
    const QString host = Settings::utmHost();
    const QString port = Settings::utmPort();
    const QString inn = Settings::inn();
    const QString kpp = Settings::kpp();
    const QString fsrarId = Settings::fsrarId();

    Settings::setUtmHost(ui->leHost->text());
    Settings::setUtmPort(ui->lePort->text());
    Settings::setInn(ui->leInn->text());
    Settings::setKpp(ui->leKpp->text());
    Settings::setFsrarId(ui->leFsrarId->text());

    // Written first: the client row and the rest of the program follow the
    // file only once it holds the new values, so that nothing here is lost
    // or out of step at the next start.
    if (!settings.save()) {
        Settings::setUtmHost(host);
        Settings::setUtmPort(port);
        Settings::setInn(inn);
        Settings::setKpp(kpp);
        Settings::setFsrarId(fsrarId);
        DialogSeam::warning(
            windowTitle(),
            QStringLiteral("Не удалось записать файл настроек %1. Настройки не сохранены.")
                .arg(Settings::iniFilePath()),
            DialogSeam::Ok, DialogSeam::NoButton, this);
        return false;
    }

    DbClientsController clients;
    ClientItem client = clients.loadClient(Settings::clientId());
    if (client.id >= 0) {
        // The column holds an empty text, never NULL, for no FSRAR ID.
        const QString newFsrarId = Settings::fsrarId();
        client.fsrarId = newFsrarId.isNull() ? QStringLiteral("") : newFsrarId;
        clients.updateClient(client);
    }

    emit settingsChanged();
    return true;
}

void EditSettings::closeTab()
{
    // Never the main window: only the tab's own frame is closed.
    if (auto *subWindow = qobject_cast<QMdiSubWindow *>(parentWidget()))
        subWindow->close();
    else
        close();
}
