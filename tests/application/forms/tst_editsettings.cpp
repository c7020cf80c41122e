#include "db/dbbillscontroller.h"
#include "db/dbclientscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/egaissamples.h"
#include "fixtures/fileaccesslimits.h"
#include "fixtures/gui/guirig.h"
#include "forms/editsettings.h"
#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

const char *const FieldNames[] = {"leHost", "lePort", "leInn", "leKpp", "leFsrarId"};
const char *const Keys[] = {"network/utm_host", "network/utm_port", "requisites/inn",
                            "requisites/kpp", "requisites/fsrar_id"};
const int FieldCount = 5;

// The client rows as "id|name|fsrar_id|workdir_path", in id order.
QStringList clientRows()
{
    return DbSql::rows(QStringLiteral("select id || '|' || ifnull(name, 'NULL') || '|' || "
                                      "ifnull(fsrar_id, 'NULL') || '|' || "
                                      "ifnull(workdir_path, 'NULL') from clients order by id"));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

// The form in a tab of a document area, as the main window holds it.
struct Tab
{
    Tab()
    {
        form = new EditSettings;
        subWindow = area.addSubWindow(form);
        area.show();
        subWindow->show();
        for (int i = 0; i < FieldCount; ++i)
            fields[i] = form->findChild<QLineEdit *>(QLatin1String(FieldNames[i]));
    }

    bool isComplete() const
    {
        for (QLineEdit *field : fields) {
            if (!field)
                return false;
        }
        return true;
    }

    QStringList values() const
    {
        QStringList texts;
        for (QLineEdit *field : fields)
            texts << field->text();
        return texts;
    }

    void type(const QStringList &texts)
    {
        for (int i = 0; i < FieldCount; ++i)
            fields[i]->setText(texts.at(i));
    }

    void click(const char *button)
    {
        form->findChild<QPushButton *>(QLatin1String(button))->click();
    }

    // Whether the tab went, and the form with it.
    bool closed()
    {
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form.isNull() && subWindow.isNull();
    }

    QMdiArea area;
    QPointer<EditSettings> form;
    QPointer<QMdiSubWindow> subWindow;
    QLineEdit *fields[FieldCount] = {};
};

} // namespace

// The settings tab: what it shows of the settings file, its two pages, and
// what Save and Cancel leave in the file and in the current client's row.
class TestEditSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileWithoutGroupsShowsDefaults();
    void treeSwitchesPages();
    void cancelWritesNothing();
    void saveWritesTypedValues_data();
    void saveWritesTypedValues();
    void unwritableFileKeepsFormOpen_data();
    void unwritableFileKeepsFormOpen();
    void refusedSaveLeavesTheFileInCharge();
    void refusedSaveTellsWhatToMend_data();
    void refusedSaveTellsWhatToMend();
    void savedValueKeepsItsNote_data();
    void savedValueKeepsItsNote();
    void savedAddressTellsWhatFollowsItLater_data();
    void savedAddressTellsWhatFollowsItLater();
    void documentsOfEveryStartStayTheShops_data();
    void documentsOfEveryStartStayTheShops();

private:
    // A settings file with these lines, as a user or an older program left it.
    void writeIni(const QByteArray &content);

    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<DbTestDatabase> m_db;
};

void TestEditSettings::initTestCase()
{
    DbTestDatabase schema;
    QVERIFY(schema.isValid());
}

void TestEditSettings::init()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    // A program folder of the test's own: no settings file yet.
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
    // The rig pointed the UTM at its fake one without saving; the form must
    // show what the file says.
    Settings::restoreDefaults();
    DbClientsController clients;
    QVERIFY(clients.insertClient(ClientItem(
        QStringLiteral("Магазин"), QStringLiteral("030000000001"), QStringLiteral("C:/shop"))));
    QVERIFY(clients.insertClient(ClientItem(QStringLiteral("Склад"), QStringLiteral("030000000002"),
                                            QStringLiteral("C:/store"))));
}

void TestEditSettings::cleanup()
{
    QVERIFY(m_rig->dialogs().unexpected().isEmpty());
    Settings::restoreDefaults();
    m_db.reset();
    m_rig.reset();
}

void TestEditSettings::writeIni(const QByteArray &content)
{
    QFile file(Settings::iniFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

void TestEditSettings::fileWithoutGroupsShowsDefaults()
{
    writeIni("[cr]\nport=/dev/ttyS1\n\n[transport]\nstate_timeout=1000\n");
    Tab tab;
    QVERIFY(tab.isComplete());
    EditSettings &form = *tab.form;

    QCOMPARE(form.windowTitle(), QStringLiteral("Настройки"));
    QCOMPARE(form.windowModality(), Qt::WindowModal);
    auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("twSettingsTree"));
    QVERIFY(tree);
    QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Настройки"));
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("УТМ"));
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("Реквизиты"));

    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("lbGroup"))->text(), QStringLiteral("УТМ"));
    QCOMPARE(form.findChild<QStackedWidget *>(QStringLiteral("swSettings"))
                 ->currentWidget()
                 ->objectName(),
             QStringLiteral("pUtmSettings"));
    QCOMPARE(tab.values(),
             QStringList({QStringLiteral("localhost"), QStringLiteral("8080"), QString(), QString(),
                          QString()}));
}

void TestEditSettings::treeSwitchesPages()
{
    Tab tab;
    auto *tree = tab.form->findChild<QTreeWidget *>(QStringLiteral("twSettingsTree"));
    auto *label = tab.form->findChild<QLabel *>(QStringLiteral("lbGroup"));
    auto *pages = tab.form->findChild<QStackedWidget *>(QStringLiteral("swSettings"));

    tree->setCurrentItem(tree->topLevelItem(1));
    QCOMPARE(label->text(), QStringLiteral("Реквизиты"));
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("pRequisites"));
    QVERIFY(tab.fields[4]->isVisibleTo(tab.form));

    tree->setCurrentItem(tree->topLevelItem(0));
    QCOMPARE(label->text(), QStringLiteral("УТМ"));
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("pUtmSettings"));
    QVERIFY(!tab.fields[4]->isVisibleTo(tab.form));
}

void TestEditSettings::cancelWritesNothing()
{
    writeIni("[network]\nutm_host=utm.local\nutm_port=8081\n\n"
             "[requisites]\ninn=7700000001\nkpp=770001001\nfsrar_id=030000000001\n");
    const QByteArray before = fileBytes(Settings::iniFilePath());
    Settings::setClientId(1);
    const QStringList rows = clientRows();
    {
        Tab tab;
        QSignalSpy changed(tab.form.data(), &EditSettings::settingsChanged);
        tab.type({"other", "1", "2", "3", "4"});
        tab.click("bCancel");
        QVERIFY(tab.closed());
        QCOMPARE(changed.count(), 0);
    }
    QCOMPARE(fileBytes(Settings::iniFilePath()), before);
    QCOMPARE(clientRows(), rows);
    QCOMPARE(Settings::utmHost(), QStringLiteral("utm.local"));

    Tab again;
    QCOMPARE(again.values(),
             QStringList({"utm.local", "8081", "7700000001", "770001001", "030000000001"}));
}

void TestEditSettings::saveWritesTypedValues_data()
{
    QTest::addColumn<qint16>("clientId");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("clientsAfter");

    const QString shop = QStringLiteral("1|Магазин|%1|C:/shop");
    const QString store = QStringLiteral("2|Склад|030000000002|C:/store");
    const QStringList untouched = {shop.arg("030000000001"), store};

    QTest::newRow("current client gets the FSRAR ID")
        << qint16(1) << QStringList({"10.0.0.5", "8082", "7700000002", "770002002", "030000000009"})
        << QStringList({shop.arg("030000000009"), store});
    QTest::newRow("empty FSRAR ID empties the client's")
        << qint16(1) << QStringList({"localhost", "8080", "", "", ""})
        << QStringList({shop.arg(""), store});
    QTest::newRow("no current client")
        << qint16(-1) << QStringList({"utm", "80", "1", "2", "030000000009"}) << untouched;
    QTest::newRow("current client without a row")
        << qint16(7) << QStringList({"utm", "80", "1", "2", "030000000009"}) << untouched;
    QTest::newRow("values kept as typed")
        << qint16(1)
        << QStringList({"  утм.магазин.рф ", "порт", "ИНН 77", "КПП;", "ФСРАР=1 # нет"})
        << QStringList({shop.arg("ФСРАР=1 # нет"), store});
}

void TestEditSettings::saveWritesTypedValues()
{
    QFETCH(qint16, clientId);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, clientsAfter);
    writeIni("[network]\nutm_host=old\nutm_port=1\n\n"
             "[requisites]\ninn=old\nkpp=old\nfsrar_id=030000000001\n\n[cr]\nport=/dev/ttyS3\n");
    Settings::setClientId(clientId);

    Tab tab;
    QSignalSpy changed(tab.form.data(), &EditSettings::settingsChanged);
    tab.type(typed);
    // The UTM's address changed: the user is told what follows it later.
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    tab.click("bSave");

    QCOMPARE(m_rig->dialogs().count(), 1);
    QCOMPARE(changed.count(), 1);
    QVERIFY(tab.closed());
    QCOMPARE(clientRows(), clientsAfter);
    QSettings file(Settings::iniFilePath(), QSettings::IniFormat);
    for (int i = 0; i < FieldCount; ++i)
        QCOMPARE(file.value(QLatin1String(Keys[i])).toString(), typed.at(i));
    // Keys the form does not edit stay.
    QCOMPARE(file.value(QStringLiteral("cr/port")).toString(), QStringLiteral("/dev/ttyS3"));

    // A new tab reads the file again.
    Settings::restoreDefaults();
    Tab again;
    QCOMPARE(again.values(), typed);
}

void TestEditSettings::unwritableFileKeepsFormOpen_data()
{
    QTest::addColumn<bool>("folderLocked");
    // A folder where the file should be: not writable even for root.
    QTest::newRow("a folder at the file's path") << false;
    // The file writable, the program folder not: the new file cannot be
    // put beside the old one, and the old one is not written in place.
    QTest::newRow("program folder not writable") << true;
}

void TestEditSettings::unwritableFileKeepsFormOpen()
{
    QFETCH(bool, folderLocked);
    const QString folder = QFileInfo(Settings::iniFilePath()).path();
    const QByteArray before = "; Магазин 17\n[network]\nutm_host=localhost\n";
    std::unique_ptr<FileAccessLimits> limits;
    if (folderLocked) {
        writeIni(before);
        limits.reset(new FileAccessLimits(folder, 0));
        if (!limits->isValid())
            QSKIP("root cannot give up passing permission bits by here");
    } else {
        QVERIFY(QDir().mkpath(Settings::iniFilePath()));
    }
    Settings::setClientId(1);
    const QStringList rows = clientRows();
    const QStringList typed = {"utm.new", "9090", "7700000003", "770003003", "030000000777"};

    Tab tab;
    QSignalSpy changed(tab.form.data(), &EditSettings::settingsChanged);
    tab.type(typed);
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    tab.click("bSave");

    QCOMPARE(m_rig->dialogs().count(), 1);
    const AutoAnswerDialogs::Request told = m_rig->dialogs().last();
    QCOMPARE(told.title, QStringLiteral("Настройки"));
    QVERIFY2(told.text.contains(Settings::iniFilePath()), qPrintable(told.text));
    QCOMPARE(told.icon, DialogSeam::Warning);

    QVERIFY(!tab.closed());
    QCOMPARE(tab.values(), typed);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(clientRows(), rows);
    // The program goes on with what the file holds.
    QCOMPARE(Settings::fsrarId(), QString());
    QCOMPARE(Settings::utmHost(), QStringLiteral("localhost"));
    limits.reset();
    if (folderLocked) {
        QCOMPARE(fileBytes(Settings::iniFilePath()), before);
        QCOMPARE(QDir(folder).entryList({QStringLiteral("tessarin_egais.ini*")},
                                        QDir::Files | QDir::Hidden),
                 QStringList({QStringLiteral("tessarin_egais.ini")}));
    }
}

// A save the file refused puts nothing in its place: the file's values hold
// again, so a later edit of the file is read and kept by the program's
// next save.
void TestEditSettings::refusedSaveLeavesTheFileInCharge()
{
    writeIni("[network]\nutm_host=10.0.0.5\nutm_port=8080\n");
    Tab tab;
    QCOMPARE(tab.values().first(), QStringLiteral("10.0.0.5"));
    tab.type({"10.0.0.7", "8081", "7700000003", "770003003", "030000000777"});
    // A folder where the file should be: not writable even for root.
    QVERIFY(QFile::remove(Settings::iniFilePath()));
    QVERIFY(QDir().mkpath(Settings::iniFilePath()));
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    tab.click("bSave");
    QCOMPARE(m_rig->dialogs().count(), 1);
    QVERIFY(!tab.closed());

    // The user puts the file back, edited by hand.
    QVERIFY(QDir().rmdir(Settings::iniFilePath()));
    writeIni("[network]\nutm_host=10.0.0.9\nutm_port=8080\n");
    {
        Settings settings;
        QCOMPARE(Settings::utmHost(), QStringLiteral("10.0.0.9"));
        QCOMPARE(Settings::utmPort(), QStringLiteral("8080"));
        QCOMPARE(Settings::fsrarId(), QString());
    }
    // The program's next saves: the core's after the UTM's home page, and the
    // controller's after a settings change.
    {
        Settings settings;
        UtmInfo info;
        info.setFsrarId(QStringLiteral("030000000001"));
        Settings::setLastUtmInfo(info);
        QVERIFY(settings.save());
    }
    QVERIFY(Settings().save());
    // The hand-written lines as they were, the keys the file lacked after
    // them.
    const QByteArray saved = fileBytes(Settings::iniFilePath());
    QVERIFY2(saved.startsWith("[network]\nutm_host=10.0.0.9\nutm_port=8080\n"), saved.constData());
    QVERIFY2(saved.contains("\n[requisites]\ninn=\nkpp=\nfsrar_id=\n"), saved.constData());
    Settings::restoreDefaults();
    Settings reread;
    QCOMPARE(Settings::utmHost(), QStringLiteral("10.0.0.9"));
}

namespace {

// What stands in the way of a save, besides the file's own lines.
enum class Obstacle { None, FolderLocked, DiskFull, FileTooLarge };

// A shop's notes at the top of a file, to the size given.
QByteArray notesOf(int size)
{
    QByteArray notes;
    while (notes.size() + 100 < size)
        notes += "; " + QByteArray(97, 'x') + '\n';
    notes += "; " + QByteArray(size - notes.size() - 3, 'y') + '\n';
    return notes;
}

// The current folder, put back when it goes.
struct CurrentFolder
{
    explicit CurrentFolder(const QString &path)
        : previous(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~CurrentFolder() { QDir::setCurrent(previous); }
    const QString previous;
};

} // namespace

void TestEditSettings::refusedSaveTellsWhatToMend_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("obstacle");
    // What the box says besides the file's path, in the platform's
    // separators; "%folder" stands for the program folder. The first part
    // is in the log as well.
    QTest::addColumn<QStringList>("told");
    // What neither the box nor the log may show: the value of the line to
    // mend, a password as often as not.
    QTest::addColumn<QString>("hidden");

    const QByteArray network = "[network]\nutm_host=10.0.0.5\nutm_port=8080\n";
    QTest::newRow("a line ending in a backslash before a section")
        << QByteArray("logsDir=D:\\logs\\\n") + network << int(Obstacle::None)
        << QStringList({"строка 1 с ключом «logsDir»", "«\\»"}) << QString("D:\\logs");
    QTest::newRow("a quote left open before a section")
        << QByteArray("; Магазин 17\n[transport]\nstomp_password=\"pa;ss\n") + network
        << int(Obstacle::None)
        << QStringList({"строка 3 с ключом «stomp_password» раздела [transport]", "кавычк"})
        << QString("pa;ss");
    QTest::newRow("a password holding a quote")
        << QByteArray("[transport]\nstomp_password=Sekr3t\"word\n") + network << int(Obstacle::None)
        << QStringList({"строка 2 с ключом «stomp_password» раздела [transport]", "кавычк"})
        << QString("Sekr3t");
    QTest::newRow("a password ending in a backslash")
        << QByteArray("[transport]\nstomp_password=Sekr3t\\\n") + network << int(Obstacle::None)
        << QStringList({"строка 2 с ключом «stomp_password» раздела [transport]", "«\\»"})
        << QString("Sekr3t");
    QTest::newRow("a section header with a quote left open")
        << QByteArray("[trans\"port]\nstomp_login=shop\n") + network << int(Obstacle::None)
        << QStringList({"строка 1 «[trans\"port]»", "кавычк"}) << QString();
    QTest::newRow("program folder the user cannot write")
        << network << int(Obstacle::FolderLocked) << QStringList({"%folder", "нет права"})
        << QString();
    QTest::newRow("disk full") << notesOf(8192) + network << int(Obstacle::DiskFull)
                               << QStringList({QString::fromLocal8Bit(std::strerror(EFBIG))})
                               << QString();
    QTest::newRow("file past the size bound")
        << network << int(Obstacle::FileTooLarge)
        << QStringList({QString::number(Settings::MaxIniFileBytes)}) << QString();
    QTest::newRow("file that would grow past the size bound")
        << notesOf(int(Settings::MaxIniFileBytes) - 4 - network.size()) + network
        << int(Obstacle::None) << QStringList({QString::number(Settings::MaxIniFileBytes)})
        << QString();
}

// A refused save's box says why and what to mend (the line the program
// reads together with the next, not the key it was writing; the folder;
// the size bound), however often the same failure was logged before.
void TestEditSettings::refusedSaveTellsWhatToMend()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, obstacle);
    QFETCH(QStringList, told);
    QFETCH(QString, hidden);
    const QString folder = QFileInfo(Settings::iniFilePath()).path();
    for (QString &part : told)
        part.replace(QLatin1String("%folder"), QDir::toNativeSeparators(folder));
    // A folder that the file names relatively lands in the program folder.
    CurrentFolder current(folder);
    writeIni(ini);
    Tab tab;
    tab.type({"10.0.0.7", "8081", "7700000003", "770003003", "030000000777"});
    if (Obstacle(obstacle) == Obstacle::FileTooLarge)
        writeIni(notesOf(int(Settings::MaxIniFileBytes) + 1) + ini);
    const QByteArray before = fileBytes(Settings::iniFilePath());
    bool coreSaved = true;
    {
        std::unique_ptr<FileAccessLimits> limits;
        if (Obstacle(obstacle) == Obstacle::FolderLocked)
            limits.reset(new FileAccessLimits(folder, 0));
        else if (Obstacle(obstacle) == Obstacle::DiskFull)
            limits.reset(new FileAccessLimits(QString(), 4096));
        if (limits && !limits->isValid())
            QSKIP("root cannot give up passing permission bits by here");
        // The core's save after a UTM session met the same failure first:
        // the log has it once, and not again.
        {
            Settings settings;
            Settings::setInn(QStringLiteral("7700000003"));
            coreSaved = settings.save();
        }
        m_rig->dialogs().queueAnswer(DialogSeam::Ok);
        tab.click("bSave");
    }
    QVERIFY(!coreSaved);
    QCOMPARE(fileBytes(Settings::iniFilePath()), before);

    QCOMPARE(m_rig->dialogs().count(), 1);
    const AutoAnswerDialogs::Request box = m_rig->dialogs().last();
    QCOMPARE(box.icon, DialogSeam::Warning);
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(Settings::iniFilePath())),
             qPrintable(box.text));
    for (const QString &part : qAsConst(told))
        QVERIFY2(box.text.contains(part), qPrintable(part + QLatin1String(" not in: ") + box.text));
    QVERIFY(!tab.closed());
    // The log names what the box names, never the key that was being
    // written in its place.
    const QStringList logged = m_rig->core().log().warnings().filter(
        QStringLiteral("Не удалось записать файл настроек"));
    QVERIFY2(logged.size() == 1, qPrintable(logged.join('\n')));
    QVERIFY2(!logged.first().contains(QLatin1String("network/")), qPrintable(logged.first()));
    QVERIFY2(logged.first().contains(told.first()), qPrintable(logged.first()));
    if (!hidden.isEmpty()) {
        QVERIFY2(!box.text.contains(hidden), qPrintable(box.text));
        const QStringList shown = m_rig->core().log().messages().filter(hidden);
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join('\n')));
    }
}

void TestEditSettings::savedValueKeepsItsNote_data()
{
    QTest::addColumn<QByteArray>("line"); // of the UTM port, as the technician wrote it
    QTest::addColumn<QByteArray>("saved"); // after the port 9090 is saved

    QTest::newRow("note after a blank")
        << QByteArray("utm_port=8080 ; порт УТМ, не менять без админа")
        << QByteArray("utm_port=9090 ; порт УТМ, не менять без админа");
    QTest::newRow("note right after the value")
        << QByteArray("utm_port = 8080;порт") << QByteArray("utm_port = 9090;порт");
    QTest::newRow("note after a tab")
        << QByteArray("utm_port=8080\t; порт") << QByteArray("utm_port=9090\t; порт");
    QTest::newRow("quoted value, note")
        << QByteArray("utm_port=\"8080\" ; порт") << QByteArray("utm_port=9090 ; порт");
    QTest::newRow("quoted value holding a semicolon, note")
        << QByteArray("utm_port=\"80;80\" ; порт \"УТМ\"")
        << QByteArray("utm_port=9090 ; порт \"УТМ\"");
    QTest::newRow("escaped quote before the note")
        << QByteArray("utm_port=80\\\"80 ; порт") << QByteArray("utm_port=9090 ; порт");
    QTest::newRow("empty note") << QByteArray("utm_port=8080 ;") << QByteArray("utm_port=9090 ;");
    QTest::newRow("no note") << QByteArray("utm_port=8080") << QByteArray("utm_port=9090");
    QTest::newRow("quoted semicolon, no note")
        << QByteArray("utm_port=\"80;80\"") << QByteArray("utm_port=9090");
}

// A technician's note on a line stays when the form saves a new value
// there: only the value changes, and the file reads as before but for it.
void TestEditSettings::savedValueKeepsItsNote()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, saved);
    const QByteArray head = "; Магазин 17\r\n[network]\r\nutm_host=10.0.0.5 ; УТМ магазина\r\n";
    const QByteArray tail = "\r\n[requisites]\r\ninn=7700000003 ; ИНН\r\nkpp=770003003\r\n"
                            "fsrar_id=030000000777\r\n";
    writeIni(head + line + tail);
    // The saved keys the file lacks come first, with any save.
    QVERIFY(Settings().save());
    const QByteArray before = fileBytes(Settings::iniFilePath());
    QVERIFY(before.contains("\r\n" + line + "\r\n"));
    Tab tab;
    QStringList typed = tab.values();
    typed[1] = QStringLiteral("9090");
    tab.type(typed);
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    tab.click("bSave");
    QVERIFY(tab.closed());
    QCOMPARE(fileBytes(Settings::iniFilePath()),
             QByteArray(before).replace("\r\n" + line + "\r\n", "\r\n" + saved + "\r\n"));
    QCOMPARE(QSettings(Settings::iniFilePath(), QSettings::IniFormat).value("network/utm_port"),
             QVariant(QStringLiteral("9090")));
}

void TestEditSettings::savedAddressTellsWhatFollowsItLater_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("told");
    QTest::newRow("host changed") << QStringList({"10.0.0.9", "8080", "1", "2", "3"}) << true;
    QTest::newRow("port changed") << QStringList({"10.0.0.5", "8081", "1", "2", "3"}) << true;
    QTest::newRow("requisites only") << QStringList({"10.0.0.5", "8080", "1", "2", "3"}) << false;
}

// The program's own requests take a new UTM address at once; the UTM proxy
// and the M115 register's relay only at the next start, which the user is
// told when the address is saved.
void TestEditSettings::savedAddressTellsWhatFollowsItLater()
{
    QFETCH(QStringList, typed);
    QFETCH(bool, told);
    writeIni("[network]\nutm_host=10.0.0.5\nutm_port=8080\n");
    Tab tab;
    tab.type(typed);
    if (told)
        m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    tab.click("bSave");
    QVERIFY(tab.closed());
    QCOMPARE(m_rig->dialogs().count(), told ? 1 : 0);
    if (!told)
        return;
    const AutoAnswerDialogs::Request box = m_rig->dialogs().last();
    QCOMPARE(box.icon, DialogSeam::Information);
    QCOMPARE(box.title, QStringLiteral("Настройки"));
    QVERIFY2(box.text.contains(QStringLiteral("прокси"), Qt::CaseInsensitive),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("перезапуска")), qPrintable(box.text));
    QCOMPARE(box.buttons, DialogSeam::StandardButtons(DialogSeam::Ok));
}

void TestEditSettings::documentsOfEveryStartStayTheShops_data()
{
    QTest::addColumn<QString>("fsrarId"); // of the start between two of the shop's
    QTest::addColumn<bool>("form"); // the shop's typed in the form, or the file mended

    QTest::newRow("FSRAR ID missing, typed in the form") << QString() << true;
    QTest::newRow("FSRAR ID missing, the file mended") << QString() << false;
    QTest::newRow("another FSRAR ID, typed in the form") << "030000000009" << true;
    QTest::newRow("another FSRAR ID, the file mended") << "030000000009" << false;
}

// A shop's settings file came back without its FSRAR ID, or with another
// one, for a start (a reinstall, a restore, a copied folder): what that run
// stored is still the shop's once its FSRAR ID is back, and goes to the
// maker's server from the next start on.
void TestEditSettings::documentsOfEveryStartStayTheShops()
{
    QFETCH(QString, fsrarId);
    QFETCH(bool, form);
    // The core's own program folder, its settings file naming the fake UTM.
    m_db.reset();
    CoreRig &rig = m_rig->core();
    rig.setIniValue(QStringLiteral("network/utm_host"), QStringLiteral("127.0.0.1"));
    rig.setIniValue(QStringLiteral("network/utm_port"),
                    QString::number(QUrl(m_rig->utm().baseUrl()).port()));
    const QString shop = QString::fromLatin1(CoreRig::FsrarId);
    rig.startCore();
    rig.destroyCore();

    rig.setIniValue(QStringLiteral("requisites/fsrar_id"), fsrarId);
    Settings::setClientId(-1);
    rig.startCore();
    // A register's cheque and a waybill made in the run.
    BillItem cheque = EgaisSamples::cheque();
    cheque.idClient = Settings::clientId();
    QVERIFY(DbBillsController().insertBill(cheque) > 0);
    const int waybillId = DbWaybillsController().insertWaybill(EgaisSamples::outgoingWaybill());
    QVERIFY(waybillId > 0);
    if (form) {
        Tab tab;
        QStringList typed = tab.values();
        typed[4] = shop;
        tab.type(typed);
        tab.click("bSave");
        QVERIFY(tab.closed());
    } else {
        rig.setIniValue(QStringLiteral("requisites/fsrar_id"), shop);
    }
    rig.destroyCore();

    Settings::setClientId(-1);
    rig.startCore();
    BillItem offered;
    QVERIFY(DbBillsController().loadBillToSend(offered));
    QCOMPARE(offered.billNumber, cheque.billNumber);
    WaybillItem waybill;
    QVERIFY(DbWaybillsController().loadWaybillToSend(waybill));
    QCOMPARE(waybill.localId, waybillId);
    QCOMPARE(DbSql::value("select count(*) from (select name, fsrar_id from clients group by 1, "
                          "2 having count(*) > 1)"),
             QStringLiteral("0"));
    rig.destroyCore();
}

QTEST_MAIN(TestEditSettings)
#include "tst_editsettings.moc"
