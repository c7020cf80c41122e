#include "updates/loadupdatedlg.h"

#include "settings/settings.h"
#include "updates/updateinfo.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

LoadUpdateDlg::LoadUpdateDlg(UpdatesLoader *loader, const UpdateInfo *update, QWidget *parent)
    : QDialog(parent)
    , m_loader(loader)
    , m_update(update)
{
    setObjectName(QStringLiteral("LoadUpdateDlg"));
    setWindowTitle(QStringLiteral("Обновление"));
    resize(480, 114);

    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("lbState"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pbDownloadProgress"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_state);
    layout->addWidget(m_progress);
}

void LoadUpdateDlg::fileLoaded(const QString &path, const UpdateInfo &update)
{
    Q_UNUSED(update)
    m_state->setText(QStringLiteral("Файл загружен. Рестарт приложения..."));
    m_progress->setValue(0);
    // Kept in memory only: the start-up code reads it once the event loop
    // has ended with the update code.
    Settings settings;
    Settings::setInstallerPath(path);
    accept();
}
