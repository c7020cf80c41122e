#include "forms/editsettings.h"
#include "ui_editsettings.h"

#include "common/dialogseam.h"
#include "db/dbclientscontroller.h"
#include "settings/settings.h"

#include <QDir>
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

namespace {

// The keys the form edits, in the order of its fields.
const QStringList EditedKeys
    = {QStringLiteral("network/utm_host"), QStringLiteral("network/utm_port"),
       QStringLiteral("requisites/inn"), QStringLiteral("requisites/kpp"),
       QStringLiteral("requisites/fsrar_id")};

} // namespace

bool EditSettings::saveSettings()
{
    Settings settings;
    const Settings::Snapshot before = Settings::snapshot();
    const QString host = Settings::utmHost();
    const QString port = Settings::utmPort();

    Settings::setUtmHost(ui->leHost->text());
    Settings::setUtmPort(ui->lePort->text());
    Settings::setInn(ui->leInn->text());
    Settings::setKpp(ui->leKpp->text());
    Settings::setFsrarId(ui->leFsrarId->text());

    // Written first: the client row and the rest of the program follow the
    // file only once it holds the new values, so that nothing here is lost
    // or out of step at the next start.
    QString reason;
    if (!settings.save(&reason)) {
        // Nothing was written: the program goes on with the file's values,
        // and the next view reads the file again for them. The user is told
        // what to mend, whether or not the log has it already.
        Settings::restore(before, EditedKeys);
        DialogSeam::warning(windowTitle(),
                            QStringLiteral("Не удалось записать файл настроек %1: %2.\n"
                                           "Настройки не сохранены.")
                                .arg(QDir::toNativeSeparators(Settings::iniFilePath()), reason),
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

    // The UTM proxy and the M115 register's relay took the address at the
    // start and keep it.
    if (Settings::utmHost() != host || Settings::utmPort() != port) {
        DialogSeam::information(
            windowTitle(),
            QStringLiteral("Новый адрес УТМ сохранён, запросы программы уже идут на него. "
                           "Прокси-сервер УТМ и канал кассы М115 перейдут на новый адрес "
                           "после перезапуска программы."),
            DialogSeam::Ok, DialogSeam::NoButton, this);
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
