#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("0.6.4"));
    QCoreApplication::setApplicationName(QStringLiteral("Тессарин ЕГАИС"));

    QMainWindow window;
    window.setWindowTitle(QCoreApplication::applicationName());
    window.resize(1024, 700);
    window.show();
    return app.exec();
}
