#include "settings/settings.h"
#include "updates/loadupdatedlg.h"
#include "updates/updateinfo.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

class TestLoadUpdateDlg : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void loadedFileIsStoredAndAccepted();
};

void TestLoadUpdateDlg::cleanup()
{
    Settings::restoreDefaults();
}

void TestLoadUpdateDlg::loadedFileIsStoredAndAccepted()
{
    const QString path = QStringLiteral("/tmp/tessarin-egais/updates/setup 0.6.5.sh");
    LoadUpdateDlg dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Обновление"));
    auto *progress = dialog.findChild<QProgressBar *>(QStringLiteral("pbDownloadProgress"));
    QVERIFY(progress);
    progress->setValue(60);

    QVERIFY(QMetaObject::invokeMethod(&dialog, "fileLoaded", Q_ARG(QString, path),
                                      Q_ARG(UpdateInfo, UpdateInfo())));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lbState"))->text(),
             QStringLiteral("Файл загружен. Рестарт приложения..."));
    QCOMPARE(progress->value(), 0);
    QCOMPARE(Settings::installerPath(), path);

    // Kept in memory only: another view, which reloads the file, still has it,
    // and the file does not hold it.
    Settings reloaded;
    QCOMPARE(Settings::installerPath(), path);
    QFile ini(Settings::iniFilePath());
    if (ini.open(QIODevice::ReadOnly))
        QVERIFY(!ini.readAll().contains("setup 0.6.5"));
}

QTEST_MAIN(TestLoadUpdateDlg)
#include "tst_loadupdatedlg.moc"
