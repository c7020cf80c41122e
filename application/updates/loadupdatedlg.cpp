#include "updates/loadupdatedlg.h"

#include "common/dialogseam.h"
#include "errors/commonerror.h"
#include "settings/settings.h"
#include "updates/updateinfo.h"
#include "updates/updateshelper.h"
#include "updates/updatesloader.h"
#include "version/versioninfo.h"

#include <QDebug>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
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
    m_break = new QPushButton(QStringLiteral("Прервать"), this);
    m_break->setObjectName(QStringLiteral("pbBreak"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_state);
    layout->addWidget(m_progress);
    layout->addWidget(m_break);

    connect(m_break, &QPushButton::clicked, this, &LoadUpdateDlg::breakUpdate);
    if (m_loader) {
        connect(m_loader, &UpdatesLoader::downloadProgress, this, &LoadUpdateDlg::downloadProgress);
        connect(m_loader, &UpdatesLoader::error, this, &LoadUpdateDlg::updateError);
        connect(m_loader, &UpdatesLoader::fileLoaded, this, &LoadUpdateDlg::fileLoaded);
    }
}

bool LoadUpdateDlg::offerUpdate(UpdatesLoader *loader, QWidget *parent)
{
    UpdatesHelper helper;
    if (!helper.loadUpdateInfo()) {
        qInfo().noquote() << helper.lastError();
        return false;
    }
    const QList<UpdateInfo> updates = helper.availableUpdates(
        programVersion(), QDateTime::fromString(programBuildTime(), Qt::ISODate));
    if (updates.isEmpty()) {
        qInfo().noquote() << helper.lastError();
        return false;
    }
    const int answer = DialogSeam::question(
        QStringLiteral("Доступно обновление"),
        QStringLiteral("Доступно обновление для %1\r\n").arg(QStringLiteral("Тессарин ЕГАИС"))
            + QStringLiteral("Загрузить?"),
        DialogSeam::StandardButtons(DialogSeam::Yes | DialogSeam::No), DialogSeam::NoButton);
    if (answer != DialogSeam::Yes)
        return false;

    // The document lists its updates oldest first: the last is the newest.
    LoadUpdateDlg dialog(loader, &updates.last(), parent);
    return DialogSeam::exec(&dialog) == QDialog::Accepted;
}

void LoadUpdateDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous() || m_started || !m_loader || !m_update)
        return;
    m_started = true;
    // Started by the dialog's own event loop, after the dialog is drawn: a
    // download that fails at once (a refused folder, a full disk) then ends
    // that loop. Failing here, inside show(), it would hide the dialog
    // before exec() entered its loop, which would then wait unseen.
    QTimer::singleShot(0, this, &LoadUpdateDlg::startDownload);
}

void LoadUpdateDlg::startDownload()
{
    m_loader->downloadUpdate(*m_update);
}

void LoadUpdateDlg::downloadProgress(qint64 received, qint64 total)
{
    m_progress->setMaximum(int(total));
    m_progress->setValue(int(received));
    m_state->setText(QStringLiteral("Загружено %1 из %2 байт").arg(received).arg(total));
    // Painted by whatever event loop delivered the progress: handling the
    // events here would nest a loop for each piece of the file, and hand on
    // the work queued behind it (a register's messages) out of turn.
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

void LoadUpdateDlg::updateError(const QString &message)
{
    // The download may end while an exchange with the UTM waits, which the
    // registers' cheques wait on: the box, and the dialog's end with it,
    // wait until the UTM is free.
    CommonError::openWhenFree(this, [this, message] {
        DialogSeam::warning(QStringLiteral("Ошибка обновления"), message);
        reject();
    });
}

void LoadUpdateDlg::breakUpdate()
{
    const int answer = DialogSeam::question(
        QStringLiteral("Прервать обновление"),
        QStringLiteral("Вы действительно хотите прервать установку обновления?"),
        DialogSeam::StandardButtons(DialogSeam::Yes | DialogSeam::No));
    if (answer != DialogSeam::Yes)
        return;
    m_state->setText(QStringLiteral("Останов..."));
    if (m_loader) {
        // The user asked for the end: the aborted download's error is no
        // news to them.
        disconnect(m_loader, nullptr, this, nullptr);
        emit m_loader->abort();
    }
    reject();
}
