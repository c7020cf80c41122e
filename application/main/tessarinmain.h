#ifndef TESSARINMAIN_H
#define TESSARINMAIN_H

#include <QMainWindow>

// The program's main window.
class TessarinMain : public QMainWindow
{
    Q_OBJECT

public:
    // The program's name as the user sees it.
    static constexpr const char *ProgramName = "Тессарин ЕГАИС";
    // The exit code of the event loop after an accepted update: the start-up
    // code then starts the downloaded installer.
    static const int UpdateExitCode = -44;

    explicit TessarinMain(QWidget *parent = nullptr);
    ~TessarinMain() override;

private slots:
    // Update information has arrived.
    void updatesLoaded();
};

#endif // TESSARINMAIN_H
