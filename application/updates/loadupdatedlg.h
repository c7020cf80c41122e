#ifndef LOADUPDATEDLG_H
#define LOADUPDATEDLG_H

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;
class UpdateInfo;
class UpdatesLoader;

// The modal dialog in which an offered update is downloaded. It starts the
// download when it is shown and ends accepted once the installer lies on
// disk and its path is stored in the settings, which hands the program over
// to the installer; a failure or a confirmed cancel ends it rejected.
class LoadUpdateDlg : public QDialog
{
    Q_OBJECT

public:
    // Neither the loader nor the update is owned; the update must outlive
    // the dialog.
    explicit LoadUpdateDlg(UpdatesLoader *loader = nullptr, const UpdateInfo *update = nullptr,
                           QWidget *parent = nullptr);

    // The main window's answer to fresh update information: reads the
    // cache, and when an update applies to the running program asks the
    // user and downloads the newest one in this dialog. True when the
    // installer is ready: the caller then ends the run with the update code.
    static bool offerUpdate(UpdatesLoader *loader, QWidget *parent);

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void startDownload();
    void downloadProgress(qint64 received, qint64 total);
    // The installer has been downloaded to path.
    void fileLoaded(const QString &path, const UpdateInfo &update);
    void updateError(const QString &message);
    void breakUpdate();

private:
    UpdatesLoader *m_loader = nullptr;
    const UpdateInfo *m_update = nullptr;
    QLabel *m_state = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_break = nullptr;
    bool m_started = false;
};

#endif // LOADUPDATEDLG_H
