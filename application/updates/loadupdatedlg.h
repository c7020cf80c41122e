#ifndef LOADUPDATEDLG_H
#define LOADUPDATEDLG_H

#include <QDialog>

class QLabel;
class QProgressBar;
class UpdateInfo;
class UpdatesLoader;

// The modal dialog in which an offered update is downloaded. It ends
// accepted once the installer lies on disk and its path is stored in the
// settings, which hands the program over to the installer.
class LoadUpdateDlg : public QDialog
{
    Q_OBJECT

public:
    // Neither the loader nor the update is owned.
    explicit LoadUpdateDlg(UpdatesLoader *loader = nullptr, const UpdateInfo *update = nullptr,
                           QWidget *parent = nullptr);

private slots:
    // The installer has been downloaded to path.
    void fileLoaded(const QString &path, const UpdateInfo &update);

private:
    UpdatesLoader *m_loader = nullptr;
    const UpdateInfo *m_update = nullptr;
    QLabel *m_state = nullptr;
    QProgressBar *m_progress = nullptr;
};

#endif // LOADUPDATEDLG_H
