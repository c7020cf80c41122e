#include "main/tessarinmain.h"

#include "common/dialogseam.h"
#include "updates/loadupdatedlg.h"
#include "updates/updateinfo.h"

#include <QCoreApplication>

TessarinMain::TessarinMain(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("TessarinMain"));
    setMinimumSize(800, 600);
    resize(800, 600);
    setWindowTitle(QString::fromUtf8(ProgramName));
}

TessarinMain::~TessarinMain() = default;

void TessarinMain::updatesLoaded()
{
    UpdateInfo update;
    LoadUpdateDlg dialog(nullptr, &update, this);
    // The dialog ends accepted only when the installer is downloaded and its
    // path stored; ending the run with the update code hands over to it.
    if (DialogSeam::exec(&dialog) == QDialog::Accepted)
        QCoreApplication::exit(UpdateExitCode);
}
