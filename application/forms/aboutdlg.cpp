/*
 * Fills the about window from the application version, the database and the stored details of the
 * last UTM. All of it happens in the constructor, where setupUi has to come first: it creates the
 * labels that the later lines write to.
 */
#include "forms/aboutdlg.h"
#include "ui_aboutdlg.h"

#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "main/tessarinmain.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QIcon>

AboutDlg::AboutDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AboutDlg)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/app.ico")));
    ui->lbVersion->setText(QCoreApplication::applicationVersion());

    Settings settings;
    DbConnector connector;
    DbSettingsController dbSettings;
    ui->lbMetadata->setText(QString::number(dbSettings.metadataVersion()));
    ui->leDbPath->setText(connector.database().databaseName());

    // Empty until a UTM has answered: the version then reads as a lone ".".
    const UtmInfo utm = Settings::lastUtmInfo();
    // Version "4.2" with build "7" reads as "4.2.7".
    ui->lbUtmVersion->setText(QStringLiteral("%1.%2").arg(utm.version(), utm.buildNumber()));
    ui->lbRsaCert->setText(utm.rsaId());

    ui->lbAppName->setText(QString::fromUtf8(TessarinMain::ProgramName));
    ui->lbSuppSite->setText(QString::fromUtf8(SupportSite));
    ui->lbSuppEmail->setText(QString::fromUtf8(SupportEmail));
    ui->lbSuppSite->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    ui->lbSuppEmail->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
}

AboutDlg::~AboutDlg()
{
    // The Ui object is a plain structure without a QObject parent, so it is deleted by hand; the
    // widgets it points to belong to the dialog.
    delete ui;
}
