/*
 * Checks the program's main window by driving it from outside: slots are called by name, widgets
 * are found by object name, and what they show is compared with expected texts and icons. Boxes
 * and dialogs go to AutoAnswerDialogs, which answers from a queue or through a handler and records
 * the requests, so answers and handlers are set before the step that opens a box. Tests that build
 * a window on the stack with a GuiRig declare the rig first, so the window is destroyed before it.
 * Tests that need the core running take the window from rig.showMainWindow() and provoke it
 * through the fake UTM, injected database failures and timers.
 */
#include "common/richtextresources.h"
#include "controllers/utmcontroller.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "errors/commonerror.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/fakeupdateserver.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/logcapture.h"
#include "fixtures/waitfor.h"
#include "main/tessarinmain.h"
#include "settings/settings.h"
#include "updates/updateinfo.h"

#include <QAction>
#include <QDialog>
#include <QDockWidget>
#include <QHash>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

// The main window on its own: its form, its status bar and news strip, its
// boxes. The start through the controller is tst_mainformcontroller's.
class TestTessarinMain : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot by its name after each test function, and after each data row of one,
    // not as a test itself.
    void cleanup();
    void titledWithTheProgramName();
    void acceptedUpdateEndsTheRunWithTheUpdateCode();
    void refusedUpdateLeavesTheProgramRunning();

    // Qt Test pairs a test with its table by name: the slot with the _data suffix fills the rows,
    // and the test then runs once for each. Renaming one of the two means renaming the other.
    void menusHoldTheirActionsInOrder_data();
    void menusHoldTheirActionsInOrder();
    void formBeforeTheStart();
    void statusBarFollowsTheCoreState_data();
    void statusBarFollowsTheCoreState();
    void modalMessageIsABoxAndLeavesTheStatusBar();
    void prolongedMessageRunsTheBusyBar();
    void errorDialogOncePerText_data();
    void errorDialogOncePerText();
    void sameErrorWhileItsBoxIsOpenOpensNoOther();
    void errorOfTwoRoadsOpensOneBox_data();
    void errorOfTwoRoadsOpensOneBox();
    void utmErrorTakesOneLineOfTheStatusBar_data();
    void utmErrorTakesOneLineOfTheStatusBar();
    void newsStripShowsTheKind_data();
    void newsStripShowsTheKind();
    void newsStripKeepsMarkupButLoadsNoImage();
    void newsStripShowsTheTextAsWritten_data();
    void newsStripShowsTheTextAsWritten();
    void newsStripKeepsTheWindowsWidth_data();
    void newsStripKeepsTheWindowsWidth();
    void debugWarningListsTheLimits();
    void heldBoxesOpenOnceTheSessionIsOver_data();
    void heldBoxesOpenOnceTheSessionIsOver();
};

namespace {

// Runs the event loop with the main window's update slot called from it;
// returns the loop's exit code, 7 when nothing ended it.
int runWithUpdatesLoaded(TessarinMain &window)
{
    // The slot has to run inside exec(): an exit code asked for before the loop starts is lost. A
    // zero timer fires as soon as the loop turns.
    QTimer::singleShot(0, &window,
                       [&window] { QMetaObject::invokeMethod(&window, "updatesLoaded"); });
    // The fallback for a slot that ends nothing: after 500 ms the loop is left with 7. The timer
    // is local, so when the slot ends the loop first, it dies with this function and cannot end a
    // later loop.
    QTimer idle;
    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    idle.start(500);
    return QCoreApplication::exec();
}

// The search goes through the whole tree below the window, not just its direct children. It gives
// null when no child has both the type and the name, and most callers use the result without a
// check, so a renamed widget crashes the test instead of failing a comparison.
template<typename T>
T *child(const QObject &window, const char *name)
{
    return window.findChild<T *>(QString::fromLatin1(name));
}

// Pixmaps have no comparison of their own, so icons are compared as images, pixel by pixel.
// ReturnByValue picks the overload that returns a pixmap instead of a pointer, so a label without
// one gives a null image.
QImage imageOf(const QLabel *label)
{
    return label->pixmap(Qt::ReturnByValue).toImage();
}

// Loaded through QPixmap, not straight into a QImage, so that the expected icon goes through the
// same conversion as the one taken from a label. A path that does not load gives a null image.
QImage imageOf(const QString &resource)
{
    return QPixmap(resource).toImage();
}

// One line per entry: "object|text|tool tip|shortcut", a separator "-".
QStringList describe(const QMenu *menu)
{
    // For example, the exit action gives "aExit|Выход|Выход из приложения|Ctrl+Q", and an action
    // without a shortcut ends in a bare "|". The order is the menu's own, so comparing two lists
    // checks the order of the entries too.
    QStringList lines;
    const QList<QAction *> actions = menu->actions();
    for (const QAction *action : actions) {
        // Separators are actions as well and are told apart here. The four texts go into one arg()
        // call, which fills the places in a single pass: a "%1" within a menu text is not filled
        // in again.
        if (action->isSeparator())
            lines << QStringLiteral("-");
        else
            lines << QStringLiteral("%1|%2|%3|%4")
                         .arg(action->objectName(), action->text(), action->toolTip(),
                              action->shortcut().toString());
    }
    return lines;
}

// The slot is found at run time by its name and the argument's type name, so a change of either
// shows up as a failed check here, not at compile time. Window and caller share a thread, so the
// call is direct: once it returns, the slot is through. A failed check leaves only this helper;
// the test goes on, already marked as failed.
void invoke(TessarinMain &window, const char *slot, QGenericArgument argument)
{
    QVERIFY(QMetaObject::invokeMethod(&window, slot, argument));
}

// Picks the texts of one kind of request, in the order they were made, so one list tells how many
// boxes opened, with which texts and in which order. It is a QVariantList to compare directly with
// the data columns of that type.
QVariantList errorsAndBoxes(const AutoAnswerDialogs &dialogs, AutoAnswerDialogs::Kind kind)
{
    QVariantList texts;
    const QList<AutoAnswerDialogs::Request> requests = dialogs.requests();
    for (const AutoAnswerDialogs::Request &request : requests) {
        if (request.kind == kind)
            texts << request.text;
    }
    return texts;
}

} // namespace

void TestTessarinMain::cleanup()
{
    // The settings are static and outlive a test, and some tests write to them: the installer's
    // path, the last UTM info. Without this, the check for an empty installer path would depend on
    // which test ran before it.
    Settings::restoreDefaults();
}

void TestTessarinMain::titledWithTheProgramName()
{
    TessarinMain window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Тессарин ЕГАИС"));
    QCOMPARE(window.objectName(), QStringLiteral("TessarinMain"));
}

// The whole road of an update: a newer one lies in the cache, the question is answered with Yes,
// the download dialog reports its file, and the window ends the event loop with a code of its own.
// No network takes part, as the handler plays the download.
void TestTessarinMain::acceptedUpdateEndsTheRunWithTheUpdateCode()
{
    const QString installer = QStringLiteral("/tmp/tessarin-egais/updates/setup.sh");
    QTemporaryDir cache;
    QVERIFY(FakeUpdateServer::cacheNewerUpdate(cache.path()));
    AutoAnswerDialogs dialogs;
    dialogs.queueAnswer(DialogSeam::Yes);
    // Filled inside the handler and compared only after the loop has ended, so an unexpected
    // dialog shows up as a plain mismatch of class names.
    QString dialogClass;
    // Plays the download: the loader reports the file, the dialog accepts.
    dialogs.setDialogHandler([&](QObject *dialog) {
        dialogClass = QString::fromLatin1(dialog->metaObject()->className());
        // The result is read after this direct call, so the handler hands back what the dialog
        // made of the reported file, not an acceptance made up by the test.
        QMetaObject::invokeMethod(dialog, "fileLoaded", Q_ARG(QString, installer),
                                  Q_ARG(UpdateInfo, UpdateInfo()));
        return qobject_cast<QDialog *>(dialog)->result();
    });
    TessarinMain window;
    // The two exit codes tell the outcomes apart: -44 comes from the window, 7 from the idle timer
    // when the window did not end the run.
    QCOMPARE(runWithUpdatesLoaded(window), -44);
    QCOMPARE(dialogClass, QStringLiteral("LoadUpdateDlg"));
    QCOMPARE(Settings::installerPath(), installer);
}

void TestTessarinMain::refusedUpdateLeavesTheProgramRunning()
{
    QTemporaryDir cache;
    QVERIFY(FakeUpdateServer::cacheNewerUpdate(cache.path()));
    AutoAnswerDialogs dialogs;
    dialogs.queueAnswer(DialogSeam::No);
    TessarinMain window;
    // Ending with 7 means that the idle timer stopped the loop and the window did not. The single
    // request recorded shows that the question was really asked, and that no download dialog
    // followed the refusal.
    QCOMPARE(runWithUpdatesLoaded(window), 7);
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().title, QStringLiteral("Доступно обновление"));
    QVERIFY(Settings::installerPath().isEmpty());
}

void TestTessarinMain::menusHoldTheirActionsInOrder_data()
{
    // The menus are looked up by object name, whose numbers do not follow their place in the menu
    // bar: "menu_4" stands second, "menu_2" last. The entries are written as describe() gives
    // them.
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("file") << "menu"
                          << "Файл"
                          << QStringList{"aSettings|Настройки|Настройки приложения|Ctrl+S", "-",
                                         "aExit|Выход|Выход из приложения|Ctrl+Q"};
    QTest::newRow("register") << "menu_4"
                              << "ККМ" << QStringList{"aCrMode|Режим ККМ|Режим ККМ|"};
    // Neighbouring string literals are joined, so the two halves of "Создать акт постановки на
    // баланс" make one entry. A missing comma between two entries would join them in the same
    // silent way.
    QTest::newRow("documents")
        << "menu_6"
        << "Документы"
        << QStringList{"aUtmInbox|ТТН ЕГАИС|Список товарно-транспортных накладных|",
                       "aShowActs|Акты|Акты|",
                       "aShowStore|Остатки|Показать текущее состояние склада|",
                       "-",
                       "aCreateWaybill|Создать накладную|Создать накладную|Ctrl+N",
                       "aCreateActChargeOn|Создать акт постановки на баланс|Создать акт "
                       "постановки на баланс|",
                       "aCreateActWriteOff|Создать акт списания|Создать акт списания|"};
    // The closing "-" is part of what is expected: this menu ends in a separator, and describe()
    // lists that too.
    QTest::newRow("utm") << "menu_3"
                         << "УТМ"
                         << QStringList{"aUtmInboxQueries|Входящие сообщения|Входящие сообщения|",
                                        "aUtmOutboxQueries|Исходящие сообщения|Исходящие "
                                        "сообщения|",
                                        "-",
                                        "aRequisitesByInnQuery|Запрос реквизитов по ИНН|Запрос "
                                        "реквизитов по ИНН|",
                                        "aWaybillQuery|Запрос накладной|Запрос накладной по "
                                        "WbregId|",
                                        "-"};
    QTest::newRow("references") << "menu_5"
                                << "Справочники"
                                << QStringList{"aPersons|Контрагенты|Справочник контрагентов|",
                                               "aProducts|Товары|Справочник товаров|"};
    QTest::newRow("help") << "menu_2"
                          << "Справка"
                          << QStringList{"aUserMessages|Новости и сообщения|Новости и сообщения|",
                                         "aAbout|О программе|О программе|Ctrl+/"};
}

void TestTessarinMain::menusHoldTheirActionsInOrder()
{
    QFETCH(QString, menu);
    QFETCH(QString, title);
    QFETCH(QStringList, entries);

    GuiRig rig;
    TessarinMain window;
    const auto *found = window.findChild<QMenu *>(menu);
    QVERIFY(found);
    QCOMPARE(found->title(), title);
    // An action without a tool tip of its own shows its text.
    QCOMPARE(describe(found), entries);
}

void TestTessarinMain::formBeforeTheStart()
{
    GuiRig rig;
    TessarinMain window;

    // Size and minimum are the same, so the window starts at the smallest size a user can give it.
    QCOMPARE(window.size(), QSize(800, 600));
    QCOMPARE(window.minimumSize(), QSize(800, 600));
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(window.mdiArea());
    QCOMPARE(window.centralWidget(), window.mdiArea());
    QCOMPARE(window.mdiArea()->viewMode(), QMdiArea::TabbedView);
    QVERIFY(window.mdiArea()->tabsClosable());

    // The menu titles in menu-bar order; nothing can be chosen yet.
    QStringList titles;
    const QList<QAction *> menus = window.menuBar()->actions();
    for (const QAction *menu : menus)
        titles << menu->text();
    // The parentheses keep the commas within the braces from being read as separate arguments of
    // the macro.
    QCOMPARE(titles, (QStringList{"Файл", "ККМ", "Документы", "УТМ", "Справочники", "Справка"}));
    QVERIFY(!window.menuBar()->isEnabled());
    QVERIFY(!child<QAction>(window, "aUserMessages")->icon().isNull());

    auto *dock = child<QDockWidget>(window, "dockWidget");
    QCOMPARE(window.dockWidgetArea(dock), Qt::TopDockWidgetArea);
    QCOMPARE(dock->allowedAreas(), Qt::TopDockWidgetArea);
    QCOMPARE(dock->features(), QDockWidget::DockWidgetVerticalTitleBar);
    QCOMPARE(dock->minimumSize(), QSize(248, 36));
    QCOMPARE(dock->maximumHeight(), 36);
    QCOMPARE(child<QLabel>(window, "lbNewsIcon")->maximumWidth(), 26);
    QVERIFY(child<QLabel>(window, "lbNewsText")->wordWrap());
    QCOMPARE(child<QToolButton>(window, "tbAllNews")->text(), QStringLiteral("..."));
    QCOMPARE(child<QToolButton>(window, "tbAllNews")->minimumHeight(), 23);

    // The six permanent widgets, left to right, with their first looks.
    window.statusBar()->setAttribute(Qt::WA_DontShowOnScreen);
    // The window itself is never shown here, and x() tells nothing until a layout has run. Giving
    // the bar a width and showing it off screen makes it place its widgets.
    window.statusBar()->resize(800, 20);
    window.statusBar()->show();
    const QStringList order{"lbCashRegister", "lbSync", "lbUtm", "lbEvents", "lbMessage", "pbBusy"};
    // Starts below zero so that a first widget at x = 0 still counts as right of the one before.
    // The strict comparison also fails two widgets left on the same spot.
    int left = -1;
    for (const QString &name : order) {
        auto *widget = window.statusBar()->findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        QVERIFY2(widget->x() > left, qPrintable(name));
        left = widget->x();
    }
    const QStringList icons{":/images/cash_terminal_grey", ":/images/sync_white",
                            ":/images/ball_grey"};
    // The icons belong to the first three names of the order by index, so the two lists have to be
    // changed together.
    for (int i = 0; i < icons.size(); ++i) {
        const auto *label = child<QLabel>(window, qPrintable(order.at(i)));
        QCOMPARE(label->width(), 16);
        QCOMPARE(imageOf(label), imageOf(icons.at(i)));
    }
    QCOMPARE(child<QLabel>(window, "lbEvents")->text(), QStringLiteral("..."));
    QVERIFY(child<QLabel>(window, "lbMessage")->text().isEmpty());
    const auto *busy = child<QProgressBar>(window, "pbBusy");
    // A range of 0 to 1 is the bar at rest. A maximum of 0 would make the range empty, which Qt
    // draws as the running busy indicator.
    QCOMPARE(busy->maximum(), 1);
    QCOMPARE(busy->maximumWidth(), 100);
    QCOMPARE(busy->maximumHeight(), 16);
}

void TestTessarinMain::statusBarFollowsTheCoreState_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("utmFsrarId");
    QTest::addColumn<int>("newItems");
    QTest::addColumn<bool>("stomp");
    QTest::addColumn<bool>("crFound");
    QTest::addColumn<QString>("ball");
    QTest::addColumn<QString>("utmTip");
    QTest::addColumn<QString>("events");

    // The rig's own FSRAR ID, so the first row is the one where the UTM's ID matches ours.
    const QString ours = QString::fromLatin1(CoreRig::FsrarId);
    // The part of the tool tip shared by the three rows. Version and build number are joined with
    // a dot, "4.2.0" and "2390" giving "4.2.0.2390", and the trailing space stays even when no
    // mismatch note follows it.
    const QString details = QStringLiteral("\r\nПоследний запрос: 01.03.2024 10:20:30"
                                           "\r\nВерсия УТМ: 4.2.0.2390"
                                           "\r\nСертификат RSA: FSRAR-RSA-030000443640 ");
    QTest::newRow("ours, new messages")
        << true << ours << 3 << true << true << ":/images/ball_green"
        << QStringLiteral("УТМ на связи") + details << "Новых сообщений: 3";
    QTest::newRow("another FSRAR ID, nothing new")
        << true << "030000999999" << 0 << false << false << ":/images/ball_yellow"
        << QStringLiteral("УТМ на связи") + details + QStringLiteral("(несовпадение)")
        << "Нет событий";
    // The ID differs here as well, yet the ball is red and the note of the mismatch is absent:
    // being offline comes before a wrong ID. A negative count is told as removed messages without
    // its sign, so -2 reads "Удалено сообщений: 2 ", with a space at the end.
    QTest::newRow("offline, messages gone")
        << false << "030000999999" << -2 << false << true << ":/images/ball_red"
        << QStringLiteral("УТМ недоступен: Нет связи с УТМ") + details << "Удалено сообщений: 2 ";
}

void TestTessarinMain::statusBarFollowsTheCoreState()
{
    QFETCH(bool, online);
    QFETCH(QString, utmFsrarId);
    QFETCH(int, newItems);
    QFETCH(bool, stomp);
    QFETCH(bool, crFound);
    QFETCH(QString, ball);
    QFETCH(QString, utmTip);
    QFETCH(QString, events);

    GuiRig rig;
    TessarinMain window;
    UtmInfo utm;
    utm.setVersion(QStringLiteral("4.2.0"));
    utm.setBuildNumber(QStringLiteral("2390"));
    utm.setRsaId(QStringLiteral("FSRAR-RSA-030000443640"));
    utm.setFsrarId(utmFsrarId);
    // The state below carries no version and no certificate; the tool tip takes them from the
    // settings. They have to be stored before the slot runs.
    Settings::setLastUtmInfo(utm);

    ServiceState state;
    state.setUtmOnline(online);
    state.setUtmLastResponseTime(QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30)));
    state.setUtmNewItemsCount(newItems);
    state.setStompOnline(stomp);
    state.setCrFound(crFound);
    // Both errors are set in every row, the online ones too: a label may show an error only while
    // its own flag is down. Having two in one state also checks that the UTM's text and the
    // server's each reach their own label.
    state.setError(ServiceError::utmError(QStringLiteral("Нет связи с УТМ")));
    state.setError(ServiceError::serverError(QStringLiteral("Нет связи с сервером")));
    invoke(window, "coreStateChanged", Q_ARG(ServiceState, state));

    const auto *utmLabel = child<QLabel>(window, "lbUtm");
    QCOMPARE(imageOf(utmLabel), imageOf(ball));
    QCOMPARE(utmLabel->toolTip(), utmTip);
    QCOMPARE(child<QLabel>(window, "lbEvents")->text(), events);

    const auto *sync = child<QLabel>(window, "lbSync");
    QCOMPARE(imageOf(sync), imageOf(stomp ? ":/images/sync_green" : ":/images/sync_red"));
    QCOMPARE(sync->toolTip(),
             stomp ? QStringLiteral("Синхронизация включена")
                   : QStringLiteral("Нет связи с сервером"));

    const auto *cashRegister = child<QLabel>(window, "lbCashRegister");
    const QString registerIcon = crFound ? ":/images/cash_terminal" : ":/images/cash_terminal_grey";
    QCOMPARE(imageOf(cashRegister), imageOf(registerIcon));
    // Equality alone would also hold if the two icons looked alike or neither had loaded.
    // Differing from the other one shows that the label really tells the two states apart.
    QVERIFY(imageOf(cashRegister)
            != imageOf(crFound ? ":/images/cash_terminal_grey" : ":/images/cash_terminal"));
    QCOMPARE(cashRegister->toolTip(),
             crFound ? QStringLiteral("ККМ онлайн") : QStringLiteral("ККМ оффлайн"));
}

void TestTessarinMain::modalMessageIsABoxAndLeavesTheStatusBar()
{
    GuiRig rig;
    TessarinMain window;
    // An ordinary message goes first, so that the status bar holds a text the modal one could
    // overwrite. On an empty label the last check would miss a clearing.
    invoke(window, "serviceMessage",
           Q_ARG(ServiceMessage, ServiceMessage::utmMessage("Идёт обмен")));
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    invoke(window, "serviceMessage",
           Q_ARG(ServiceMessage, ServiceMessage::coreModalMessage("Акт сохранён")));

    QCOMPARE(rig.dialogs().count(), 1);
    const AutoAnswerDialogs::Request box = rig.dialogs().last();
    QCOMPARE(box.icon, DialogSeam::Information);
    QCOMPARE(box.title, QStringLiteral("Ядро"));
    QCOMPARE(box.text, QStringLiteral("Акт сохранён"));
    // The two sides are of different types, a set of flags and a single button, and QCOMPARE wants
    // the same type on both. As numbers, equality also means that Ok is the only button.
    QCOMPARE(int(box.buttons), int(DialogSeam::Ok));
    QCOMPARE(child<QLabel>(window, "lbMessage")->text(), QStringLiteral("Идёт обмен"));
}

void TestTessarinMain::prolongedMessageRunsTheBusyBar()
{
    GuiRig rig;
    TessarinMain window;
    const auto *busy = child<QProgressBar>(window, "pbBusy");
    invoke(window, "serviceMessage",
           Q_ARG(ServiceMessage, ServiceMessage::utmMessage("Загрузка документов", true)));
    // With a maximum of 0 the bar runs without showing progress, for work whose length is not
    // known.
    QCOMPARE(busy->maximum(), 0);
    QCOMPARE(child<QLabel>(window, "lbMessage")->text(), QStringLiteral("Загрузка документов"));
    // An empty message is how the end of the work is told: it clears the text and puts the bar
    // back to its range at rest, both checked below.
    invoke(window, "serviceMessage", Q_ARG(ServiceMessage, ServiceMessage::utmMessage("")));
    QCOMPARE(busy->maximum(), 1);
    QVERIFY(child<QLabel>(window, "lbMessage")->text().isEmpty());
    QCOMPARE(rig.dialogs().count(), 0);
}

void TestTessarinMain::errorDialogOncePerText_data()
{
    // One row is a series of errors, services[i] going with texts[i], and raised lists the boxes
    // expected from the whole series. The two lists must be equally long.
    QTest::addColumn<QList<int>>("services");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QVariantList>("raised");

    QTest::newRow("database text twice")
        << QList<int>{3, 3} << QStringList{"Сбой", "Сбой"} << QVariantList{"Сбой"};
    // The error of service 2 opens no box, but it breaks the run of equal texts: "Сбой" after it
    // is raised again. Three errors thus make two boxes.
    QTest::newRow("another text between")
        << QList<int>{3, 2, 3} << QStringList{"Сбой", "Нет связи с УТМ", "Сбой"}
        << QVariantList{"Сбой", "Сбой"};
    // The service does not count when a text is compared with the one before, so 4 after 3 with
    // the same words opens nothing new.
    QTest::newRow("same text, other service")
        << QList<int>{3, 4} << QStringList{"Сбой", "Сбой"} << QVariantList{"Сбой"};
    // Services 1 and 2 open no box whatever the text; their errors go to the status bar alone.
    QTest::newRow("transports never")
        << QList<int>{1, 2, 1} << QStringList{"Сервер", "УТМ", "Иное"} << QVariantList{};
}

void TestTessarinMain::errorDialogOncePerText()
{
    QFETCH(QList<int>, services);
    QFETCH(QStringList, texts);
    QFETCH(QVariantList, raised);

    GuiRig rig;
    TessarinMain window;
    for (int i = 0; i < services.size(); ++i)
        invoke(window, "serviceError", Q_ARG(ServiceError, ServiceError(services[i], texts[i])));

    QCOMPARE(errorsAndBoxes(rig.dialogs(), AutoAnswerDialogs::ErrorRequest), raised);
    // No error may come as an ordinary message box either, which the list of error requests alone
    // would not show.
    QCOMPARE(errorsAndBoxes(rig.dialogs(), AutoAnswerDialogs::MessageBoxRequest), QVariantList());
    // The status bar takes the last text of every row, including those whose last error opened no
    // box.
    QCOMPARE(child<QLabel>(window, "lbMessage")->text(), texts.last());
    // The row of the transports leaves no request to look at, so the code is checked only where a
    // box was expected.
    if (!raised.isEmpty())
        QCOMPARE(rig.dialogs().last().code, qint16(0));
}

// A register behind the UTM proxy whose cheques cannot be stored: each one
// brings the database's error and the core's. While the first box of each
// is open (its event loop turning, as a real box's does) the cheques go
// on; no other box of the same text opens, and the core's text, the last
// raised, opens no box afterwards either.
void TestTessarinMain::sameErrorWhileItsBoxIsOpenOpensNoOther()
{
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    // The document a register posts, as the UTM controller posts it.
    BillItem posted = EgaisSamples::cheque();
    // Sends a cheque once in the ordinary way to get its XML: the fake UTM keeps the request, and
    // its "xml_file" part is the document that the cheques below repeat.
    QVERIFY(core->utmController()->sendBill(posted));
    const FakeUtm::Part *file = rig.utm().lastRequest().part(QStringLiteral("xml_file"));
    QVERIFY(file);
    const QByteArray document = file->content;
    const QByteArray signedReply
        = "<?xml version=\"1.0\"?><A><url>https://check.egais.ru?id=1</url>"
          "<sign>0A1B2C</sign><ver>2</ver></A>";
    // Set only now, after the ordinary sending above, so that it meets the cheques that come from
    // the proxy. It stays in force until the test ends.
    InjectedFailure failure(QStringLiteral("bills"), QStringLiteral("insert"), 1);
    QVERIFY(failure.isValid());

    // Each cheque comes on a timer of its own, 2 ms after the one before:
    // a timer does not fire again while its handler waits.
    const int cheques = 100;
    int delivered = 0;
    for (int i = 0; i < cheques; ++i) {
        // The starts are spread from 0 to 198 ms. The lambdas refer to locals of this function, so
        // it has to outlive them, which the wait for the full count below sees to.
        QTimer::singleShot(2 * i, core, [&] {
            // Counted before the call, not after: the call may sit in an open box whose handler
            // waits for this very count. Counting afterwards would leave that handler waiting for
            // its own cheque until the 30 seconds ran out.
            ++delivered;
            QMetaObject::invokeMethod(core, "incomingBillFromProxy", Q_ARG(QByteArray, document),
                                      Q_ARG(QByteArray, signedReply));
        });
    }
    // For each text, the boxes open right now and the most that were ever open together. A second
    // box of a text whose first still waits would make the count 2, and the peak keeps that after
    // both have closed.
    QHash<QString, int> open;
    QHash<QString, int> mostOpen;
    rig.dialogs().setErrorHandler([&](const AutoAnswerDialogs::Request &box) {
        const int now = ++open[box.text];
        mostOpen[box.text] = qMax(mostOpen.value(box.text), now);
        // Open until the proxy has sent its cheques.
        waitFor([&] { return delivered == cheques; }, 30000);
        // Reached once the wait inside the box is over, so the count falls exactly when the box
        // closes.
        --open[box.text];
    });
    // The timers fire from this loop, and the boxes' loops nest inside it. It can return only
    // after the nested ones have unwound, so by then no handler is still waiting.
    QVERIFY(waitFor([&] { return delivered == cheques; }, 30000));
    // The handler refers to the locals above and is taken out before they go.
    rig.dialogs().setErrorHandler(nullptr);

    // No cheque got stored, so the injected failure met them as meant and the counts below come
    // from real errors.
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
    // Without a single box the loop below would have nothing to check and would pass.
    QVERIFY(!mostOpen.isEmpty());
    for (auto text = mostOpen.cbegin(); text != mostOpen.cend(); ++text)
        QVERIFY2(text.value() == 1,
                 qPrintable(QStringLiteral("%1 boxes of \"%2\" open at once")
                                .arg(text.value())
                                .arg(text.key())));
    // Stricter than the check before it: not just one at a time, but one in the whole run, though
    // 100 cheques failed.
    QCOMPARE(errorsAndBoxes(rig.dialogs(), AutoAnswerDialogs::ErrorRequest)
                 .count(QStringLiteral("Ошибка вставки чека в БД")),
             1);
}

void TestTessarinMain::utmErrorTakesOneLineOfTheStatusBar_data()
{
    QTest::addColumn<QString>("body");

    // The sentence is 85 characters long with its closing space, which parts the repeats. Two, six
    // and sixteen of them give 170, 510 and 1,360 characters, enough for the cuts at 80, 400 and
    // 1,200.
    const QString refusal = QStringLiteral("Документ не прошёл проверку схемы: элемент "
                                           "'ns:WBRegId' имеет недопустимое значение. ");
    QTest::newRow("80 characters") << refusal.repeated(2).left(80);
    QTest::newRow("400 characters") << refusal.repeated(6).left(400);
    QTest::newRow("1,200 characters") << refusal.repeated(16).left(1200);
    QStringList page{QStringLiteral("<html>"), QStringLiteral("<body>")};
    // 56 paragraphs, with two opening and two closing lines around them, make the 60 of the row's
    // name. This answer is markup with line breaks, where the others are a single plain line.
    for (int line = 1; line <= 56; ++line)
        page << QStringLiteral("<p>Строка %1 страницы ошибки УТМ</p>").arg(line);
    page << QStringLiteral("</body>") << QStringLiteral("</html>");
    QTest::newRow("60 lines") << page.join(QStringLiteral("\r\n"));
}

// The UTM refuses the user's waybill query with an explanation of its own:
// the status bar shows one line of it at its width, and the window keeps
// its size; the log has the whole text, the tool tip a bounded part.
void TestTessarinMain::utmErrorTakesOneLineOfTheStatusBar()
{
    QFETCH(QString, body);
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Being exposed does not mean that the layout has settled after maximizing. The short wait
    // keeps the sizes taken below from being those of a passing state.
    QTest::qWait(50);
    const QSize size = window->size();
    const QSize minimum = window->minimumSizeHint();
    QStatusBar *bar = window->statusBar();
    const int barHeight = bar->height();
    QVERIFY(size.width() <= window->screen()->availableGeometry().width());
    // The counter of new messages takes the room a short message leaves.
    const auto widths = [window] {
        // Measured anew at each call, so the lists from before and after the error can be
        // compared. The counter "lbEvents" is left out because it may give up room; it is checked
        // against its size hint instead.
        QList<int> found;
        for (const char *name : {"lbCashRegister", "lbSync", "lbUtm", "pbBusy"})
            found << window->findChild<QWidget *>(QLatin1String(name))->width();
        return found;
    };
    const QList<int> others = widths();

    // Set before the action is triggered, as the dialog opens within that call: the handler fills
    // in the ID and presses the send button in the user's place.
    rig.dialogs().setDialogHandler(
        GuiSeed::fillAndClick({{"leWbregId", "TTN-0123456789"}}, "pbSend"));
    // The fake UTM answers the query with status 400 and the text of the row as its body. The
    // fault has to be in place before the query is sent.
    rig.utm().addFault(
        FakeUtm::Fault::httpError(400, body.toUtf8(), QStringLiteral("/opt/in/QueryResendDoc"), 1));
    window->findChild<QAction *>(QStringLiteral("aWaybillQuery"))->trigger();
    QTest::qWait(50);

    auto *label = child<QLabel>(*window, "lbMessage");
    // The label's text() still holds the whole explanation. The shortening happens only in what it
    // paints, which is read from a property further down.
    QVERIFY2(label->text().contains(body), qPrintable(label->text().left(200)));
    QCOMPARE(window->size(), size);
    QCOMPARE(window->minimumSizeHint(), minimum);
    QCOMPARE(bar->height(), barHeight);
    // The other widgets of the bar keep their room.
    QCOMPARE(widths(), others);
    const auto *events = child<QLabel>(*window, "lbEvents");
    QVERIFY(events->width() >= events->sizeHint().width());
    QVERIFY(label->geometry().right() <= bar->width());
    // One line, from the start of the text, cut where the bar ends.
    const QString shown = label->property("shownText").toString();
    QVERIFY(!shown.isEmpty());
    QVERIFY(!shown.contains(QLatin1Char('\n')) && !shown.contains(QLatin1Char('\r')));
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
    // Line breaks and runs of spaces become single spaces, the form in which a text of many lines
    // fits on one.
    const QString oneLine = label->text().simplified();
    // Either the text fits whole, or it is cut: then the last character is the mark of the cut,
    // and what stands before it must be the beginning of the text. "Докум…" without its last
    // character is "Докум".
    QVERIFY2(shown == oneLine || oneLine.startsWith(shown.chopped(1)), qPrintable(shown));
    // The whole text in the log; the tool tip bounded.
    QVERIFY(!rig.core().log().messages().filter(body.trimmed()).isEmpty());
    QString tip = label->toolTip();
    // Qt shows a tool tip that looks like markup as rich text, so the lines are counted in what
    // the user reads, not in the source.
    if (Qt::mightBeRichText(tip)) {
        QTextDocument read;
        read.setHtml(tip);
        tip = read.toPlainText();
    }
    QVERIFY(tip.startsWith(label->text().left(40)));
    // Fewer than 25 line breaks means at most 25 lines; with 120 characters in each, the tool tip
    // stays within 3,000 characters however long the answer was.
    QVERIFY2(tip.count(QLatin1Char('\n')) < 25, qPrintable(tip));
    for (const QString &line : tip.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 120, qPrintable(line));
}

void TestTessarinMain::errorOfTwoRoadsOpensOneBox_data()
{
    // An error as it comes: a core's text, "~" before a UTM transport's
    // (never a box), "!" before one raised straight through CommonError
    // (the database's road).
    QTest::addColumn<QString>("first");
    // Waiting in the event queue as the first comes: handled while it shows
    // its text.
    QTest::addColumn<QStringList>("queued");
    // "text>error": the error comes while the box of the text is open.
    QTest::addColumn<QStringList>("inBox");
    // One after another once the first is told.
    QTest::addColumn<QStringList>("later");
    QTest::addColumn<QVariantList>("raised");

    // The first report opens its box at once: the window hands no queued
    // report on before it.
    QTest::newRow("raised again within another text's box that came after it")
        << "Сбой" << QStringList{"Ошибка ядра"} << QStringList{"Ошибка ядра>Сбой"} << QStringList()
        << QVariantList{"Сбой", "Ошибка ядра", "Сбой"};
    // The error comes by the other road while a box with the same text is still open, and it is
    // taken as already shown. The next row is the same with the roads exchanged.
    QTest::newRow("the database's road while the core's box is open")
        << "Сбой" << QStringList() << QStringList{"Сбой>!Сбой"} << QStringList()
        << QVariantList{"Сбой"};
    QTest::newRow("the core's road while the database's box is open")
        << "!Сбой" << QStringList() << QStringList{"Сбой>Сбой"} << QStringList()
        << QVariantList{"Сбой"};
    // Closed, the box was read: the core's report is its own.
    QTest::newRow("the core's road after the database's box closed")
        << "!Сбой" << QStringList() << QStringList() << QStringList{"Сбой"}
        << QVariantList{"Сбой", "Сбой"};
    // The UTM's error opens no box, but it is the last text the core's road has seen. "Сбой" after
    // it is no repeat any more and opens a second box.
    QTest::newRow("another text between, the UTM's")
        << "Сбой" << QStringList() << QStringList() << QStringList{"~Нет связи с УТМ", "Сбой"}
        << QVariantList{"Сбой", "Сбой"};
    QTest::newRow("another text between, the database's")
        << "!Сбой" << QStringList() << QStringList() << QStringList{"!Другой", "Сбой"}
        << QVariantList{"Сбой", "Другой", "Сбой"};
}

// The same failure reaches the user by the core's road (the main window's
// serviceError) and by the database's (CommonError straight), while boxes
// of either are open: one box for it, and the core's road raises a text
// once in a row, whatever it met while its box waited its turn.
void TestTessarinMain::errorOfTwoRoadsOpensOneBox()
{
    QFETCH(QString, first);
    QFETCH(QStringList, queued);
    QFETCH(QStringList, inBox);
    QFETCH(QStringList, later);
    QFETCH(QVariantList, raised);

    GuiRig rig;
    TessarinMain window;
    // Turns the notation of the rows into a real error: "!Сбой" goes to CommonError as "Сбой",
    // "~Нет связи с УТМ" to the window as the UTM's, and a text without a mark to the window as
    // the core's.
    const auto arrive = [&window](const QString &error) {
        if (error.startsWith(QLatin1Char('!'))) {
            CommonError::raise(0, error.mid(1), QStringLiteral("db/abstractdbcontroller.cpp"), 58);
            return;
        }
        const bool utm = error.startsWith(QLatin1Char('~'));
        const ServiceError made(utm ? ServiceMessage::UtmService : ServiceMessage::CoreService,
                                utm ? error.mid(1) : error);
        QVERIFY(QMetaObject::invokeMethod(&window, "serviceError", Q_ARG(ServiceError, made)));
    };
    // Posted before the first error arrives, so they already wait in the queue when its box opens.
    // The lambda copies the text, as it runs long after this loop has moved on.
    for (const QString &error : qAsConst(queued))
        QMetaObject::invokeMethod(
            &window, [arrive, error] { arrive(error); }, Qt::QueuedConnection);
    rig.dialogs().setErrorHandler([&](const AutoAnswerDialogs::Request &box) {
        for (int i = 0; i < inBox.size(); ++i) {
            const QStringList pair = inBox.at(i).split(QLatin1Char('>'));
            if (pair.first() == box.text) {
                // Removed before the error arrives: if that error opens a box of the same text,
                // the handler is entered again, and a pair still in the list would raise it
                // endlessly. After the removal the indexes no longer hold, hence the return.
                inBox.removeAt(i);
                arrive(pair.last());
                return;
            }
        }
    });
    arrive(first);
    // Delivers the waiting errors. In the first row the box of "Сбой" has opened and closed by
    // now; "Ошибка ядра" comes from the queue, and "Сбой" arrives again while that box is open. It
    // is no longer the last text, so it makes the third box.
    QCoreApplication::processEvents();
    for (const QString &error : qAsConst(later))
        arrive(error);
    rig.dialogs().setErrorHandler(nullptr);

    QCOMPARE(errorsAndBoxes(rig.dialogs(), AutoAnswerDialogs::ErrorRequest), raised);
    // An entry left over would mean that its box never opened and its error never came, so that
    // the list above was right without the case having been tried.
    QCOMPARE(inBox, QStringList());
}

void TestTessarinMain::newsStripShowsTheKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("icon");

    QTest::newRow("information") << 0 << ":/images/msg_info";
    QTest::newRow("warning") << 1 << ":/images/msg_warning";
    QTest::newRow("critical") << 2 << ":/images/msg_critical";
    QTest::newRow("update") << 3 << ":/images/refresh";
    // A kind without an icon: the label is expected to be empty, which the test reads from the
    // empty path.
    QTest::newRow("unknown") << 7 << "";
}

void TestTessarinMain::newsStripShowsTheKind()
{
    QFETCH(int, kind);
    QFETCH(QString, icon);

    GuiRig rig;
    TessarinMain window;
    // An item of kind 2 is shown first, so that the strip already has an icon and a text. On a
    // fresh label the row of the unknown kind would pass even if the old icon were never cleared.
    UserMessageItem first;
    first.setKind(2);
    first.setBody(QStringLiteral("Прежняя новость"));
    window.updateNews(first);
    UserMessageItem item;
    item.setKind(kind);
    item.setBody(QStringLiteral("Вышло обновление"));
    window.updateNews(item);

    const auto *iconLabel = child<QLabel>(window, "lbNewsIcon");
    if (icon.isEmpty())
        QVERIFY(iconLabel->pixmap(Qt::ReturnByValue).isNull());
    else
        QCOMPARE(imageOf(iconLabel), imageOf(icon));
    QCOMPARE(child<QLabel>(window, "lbNewsText")->text(), QStringLiteral("Вышло обновление"));
}

void TestTessarinMain::newsStripKeepsMarkupButLoadsNoImage()
{
    GuiRig rig;
    TessarinMain window;
    auto *text = child<QLabel>(window, "lbNewsText");

    UserMessageItem bold;
    bold.setBody(QStringLiteral("<b>x</b>"));
    window.updateNews(bold);
    // Simple markup passes through unchanged, and the format is set outright instead of being left
    // to the label to guess.
    QCOMPARE(text->text(), QStringLiteral("<b>x</b>"));
    QCOMPARE(text->textFormat(), Qt::RichText);

    // A red square in a file the body names: a label that loaded it would
    // paint red.
    const QString file = rig.home().filePath(QStringLiteral("red.png"));
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(file));
    UserMessageItem image;
    // The file is named in two ways, as an image and as the background of a table, since rich text
    // can load from both. One arg() fills both places.
    image.setBody(QStringLiteral("Новость <img src=\"%1\"><table background=\"%1\"><tr><td>т"
                                 "</td></tr></table>")
                      .arg(file));
    window.updateNews(image);
    // The path must be gone from the text itself, so that nothing is left to load, whatever size
    // or style the label is painted with.
    QVERIFY(!text->text().contains(file));
    // The markup is rebuilt, so the visible text is what must still lead.
    QTextDocument shown;
    shown.setHtml(text->text());
    QVERIFY(shown.toPlainText().startsWith(QStringLiteral("Новость ")));
    // The label gets a size of its own, as no layout has run for a window that was not shown and a
    // grab needs an area to paint. At 60 pixels high it has room for the 40 of the square.
    text->resize(300, 60);
    const QImage painted = text->grab().toImage();
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x)
            QVERIFY(painted.pixelColor(x, y) != QColor(Qt::red));
    }
}

void TestTessarinMain::newsStripShowsTheTextAsWritten_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown");

    // Has no tag, so the quotes and the bare "&" must come out as they are, neither turned into
    // entities nor lost.
    const QString promotion = QStringLiteral("Акция \"1+1\" & скидки");
    QTest::newRow("quotes and an ampersand") << promotion << promotion;
    // Without markup the line break stays a line break. In the rows below, where a tag makes the
    // body rich text, it reads as a space.
    QTest::newRow("line breaks") << QStringLiteral("Акция до пятницы\nскидки 10% & подарки")
                                 << QStringLiteral("Акция до пятницы\nскидки 10% & подарки");
    // A less-than sign with a space after it opens no tag, so the body stays plain text and
    // nothing after the sign is swallowed.
    QTest::newRow("less-than, no markup")
        << QStringLiteral("цена < 100 руб. & скидки") << QStringLiteral("цена < 100 руб. & скидки");
    QTest::newRow("markup") << QStringLiteral("<b>Важно</b> & срочно")
                            << QStringLiteral("Важно & срочно");
    // Markup anywhere in the body, not on its first line only.
    QTest::newRow("a tag on the second line")
        << QStringLiteral("Здравствуйте!\n<b>Скидка</b> с 1 марта")
        << QStringLiteral("Здравствуйте! Скидка с 1 марта");
    // Here the sign stands in a body that does have markup: the sign has to survive as text while
    // the tag after it still works, and the line break turns into a space.
    QTest::newRow("a less-than sign on the first line")
        << QStringLiteral("Цены 5 < 6\n<b>Скидка</b>") << QStringLiteral("Цены 5 < 6 Скидка");
    // What stands inside this element is text, tags included: "<b>x</b>" has to be shown letter by
    // letter, on a line of its own.
    QTest::newRow("xmp") << QStringLiteral("<p>Код: <xmp><b>x</b></xmp> конец</p>")
                         << QStringLiteral("Код: \n<b>x</b>\nконец");
    QTest::newRow("an element of HTML Qt does not know")
        << QStringLiteral("<mark>Скидка</mark> с 1 марта") << QStringLiteral("Скидка с 1 марта");
    // Past the bounds of what is read as markup: the text without it.
    QTest::newRow("nested too deep")
        << QStringLiteral("<table><tr><td>").repeated(1000) + QStringLiteral("Акция &amp; скидки")
        << QStringLiteral("Акция & скидки");
    QStringList bold;
    QStringList words;
    // 12,000 words of 5 letters with spaces between them are 71,999 characters to read, and
    // 155,999 with their tags.
    for (int i = 0; i < 12000; ++i) {
        bold << QStringLiteral("<b>слово</b>");
        words << QStringLiteral("слово");
    }
    // The limit counts the text that is shown, not the body: the first MaxRichTextLength
    // characters of the words without tags are expected, followed by an ellipsis.
    QTest::newRow("too long") << bold.join(
        QLatin1Char(' ')) << words.join(QLatin1Char(' ')).left(MaxRichTextLength) + QChar(0x2026);
    // Without markup too: laid out whole, a word that long would hold the
    // window.
    QTest::newRow("too long, no markup")
        << QString(4 * MaxRichTextLength, QLatin1Char('a'))
        << QString(MaxRichTextLength, QLatin1Char('a')) + QChar(0x2026);
}

void TestTessarinMain::newsStripShowsTheTextAsWritten()
{
    QFETCH(QString, body);
    QFETCH(QString, shown);
    GuiRig rig;
    TessarinMain window;
    auto *text = child<QLabel>(window, "lbNewsText");
    UserMessageItem item;
    item.setBody(body);
    window.updateNews(item);

    // What the label shows: its text as it is, or as its rich text reads.
    const bool rich = text->textFormat() == Qt::RichText
        || (text->textFormat() == Qt::AutoText && Qt::mightBeRichText(text->text()));
    QString visible = text->text();
    if (rich) {
        QTextDocument document;
        document.setHtml(text->text());
        visible = document.toPlainText();
    }
    QCOMPARE(visible, shown);
}

void TestTessarinMain::newsStripKeepsTheWindowsWidth_data()
{
    QTest::addColumn<QString>("body");

    // 600 letters without a space give word wrap no place to break, so the label's minimum width
    // would follow the text.
    QTest::newRow("one long word") << QString(600, QChar(0x0416));
    QTest::newRow("a long address")
        << QStringLiteral("Подробности: https://example.ru/") + QStringLiteral("a").repeated(500);
    // This one has plenty of spaces, but the tag forbids breaking at them: 60 times 23 characters
    // stay on one line.
    QTest::newRow("markup that keeps a line whole") << QStringLiteral("<nobr>")
            + QStringLiteral("Новая версия программы ").repeated(60) + QStringLiteral("</nobr>");
}

// A news text wider than the window shows what room the strip has: the
// window keeps its width, and the user its screen.
void TestTessarinMain::newsStripKeepsTheWindowsWidth()
{
    QFETCH(QString, body);

    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Taken once the window is on screen, so that it is the settled width and not one from before
    // the layout.
    const int width = window->width();
    UserMessageItem item;
    item.setBody(body);
    window->updateNews(item);
    // The layouts are redone on the events this posts.
    QCoreApplication::sendPostedEvents();
    // The news text changes the label's size hint, but the window would grow only when the posted
    // layout requests are handled. Measured before that, the width would be the old one in any
    // case.
    QCoreApplication::processEvents();

    QCOMPARE(window->width(), width);
    // The width alone is not enough: a raised minimum would not show at once in a window that is
    // already wide enough, but would keep the user from making it narrower.
    QVERIFY2(window->minimumWidth() <= width, qPrintable(QString::number(window->minimumWidth())));
    QVERIFY2(window->minimumSizeHint().width() <= width,
             qPrintable(QString::number(window->minimumSizeHint().width())));
    // Nothing of the strip is pushed out of the window: the button to the
    // news tab stays in sight.
    const auto *allNews = child<QToolButton>(*window, "tbAllNews");
    // The button's right edge in the window's coordinates. Since the button lies in nested
    // widgets, its own x() would be measured from its parent.
    QVERIFY(allNews->mapTo(window, QPoint(allNews->width(), 0)).x() <= width);
    QVERIFY(child<QLabel>(*window, "lbNewsText")->width() < width);
}

void TestTessarinMain::debugWarningListsTheLimits()
{
    GuiRig rig;
    TessarinMain window;
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    // The inner parentheses keep the comma between the two texts from splitting the macro's
    // argument.
    invoke(window, "debugWarning", Q_ARG(QStringList, (QStringList{"нет УТМ", "нет ККМ"})));

    QCOMPARE(rig.dialogs().count(), 1);
    const AutoAnswerDialogs::Request box = rig.dialogs().last();
    QCOMPARE(box.icon, DialogSeam::Warning);
    QCOMPARE(box.title, QStringLiteral("Отладочный режим"));
    QCOMPARE(box.text,
             QStringLiteral("Включен отладочный режим. Ограничения: \r\n* нет УТМ"
                            "\r\n* нет ККМ"));
    QCOMPARE(int(box.buttons), int(DialogSeam::Ok));
}

void TestTessarinMain::heldBoxesOpenOnceTheSessionIsOver_data()
{
    QTest::addColumn<QString>("phase");
    // The text of the box the phase raises, or a part of it; %1: the act's id.
    QTest::addColumn<QString>("box");
    // Within an exchange of the session.
    QTest::newRow("the inbox listing's wait")
        << "listing" << QStringLiteral("Ошибка базы данных: сбой во время списка входящих");
    // Between its steps, outside any exchange.
    QTest::newRow("a deferred act not marked as going")
        << "unmarked"
        << QStringLiteral("Акт с ID %1 не отправлен в УТМ: не удалось отметить его в базе");
    QTest::newRow("a deferred act taken, what the UTM answered not stored")
        << "unstored"
        << QStringLiteral("Акт с ID %1 принят УТМ, но не отмечен в базе как отправленный");
    QTest::newRow("a deferred act whose answer was lost")
        << "lost" << QStringLiteral("Отправка в УТМ не подтверждена");
}

// A box raised in any phase of a UTM session (within one of its exchanges,
// or between its steps) opens once the session as a whole is over: none
// opens before it has told its end, so that no box's loop runs the boxes
// held from earlier steps, nor keeps its later steps waiting on the user.
void TestTessarinMain::heldBoxesOpenOnceTheSessionIsOver()
{
    QFETCH(QString, phase);
    QFETCH(QString, box);
    GuiRig rig;
    // Only the session the test runs.
    rig.core().setIniValue(QStringLiteral("network/utm_polling_interval"), 600000);
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    // An act that is ready and not yet sent gives the session a deferred document to send, the
    // step at which three of the four phases fail.
    ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
    act.status = ServerSyncedItem::ReadyToSend;
    act.utmState = UtmStoredItem::NotSent;
    const int id = DbActsController().insertAct(act);
    QVERIFY(id > 0);
    // Only the texts with a place for the act's ID are filled in; arg() on a text without one
    // prints a warning.
    const QString text = box.contains(QLatin1String("%1")) ? box.arg(id) : box;

    FakeUtm &utm = rig.utm();
    // Drops the requests made while the window started, so that the search for "/opt/out" below
    // finds only one made by this session.
    utm.clearRequests();
    std::unique_ptr<InjectedFailure> failure;
    if (phase == QLatin1String("unmarked") || phase == QLatin1String("unstored")) {
        // The condition picks which update of the act fails. With state 1, marking the act as
        // going fails before it is sent; with state 2, that mark is stored and the act goes out,
        // and only storing the outcome fails.
        failure.reset(new InjectedFailure(QStringLiteral("acts"), QStringLiteral("update"),
                                          phase == QLatin1String("unmarked")
                                              ? QStringLiteral("new.utm_state = 1")
                                              : QStringLiteral("new.utm_state = 2")));
        QVERIFY(failure->isValid());
    } else if (phase == QLatin1String("lost")) {
        // The act reaches the UTM but the connection closes without an answer, so the session
        // cannot tell whether the act was accepted.
        utm.addFault(FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer,
                                        QStringLiteral("/opt/in/ActWriteOff_v2"), 1));
    } else {
        // The slow answer holds the session inside its exchange, long enough for the error raised
        // below to fall within it.
        utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/out"), 1));
        // Waits until the fake UTM has seen the request for the inbox and then raises the error by
        // the database's road, while the answer is still held back.
        whenTrue(
            window,
            [&utm] {
                for (const FakeUtm::Request &request : utm.requests()) {
                    if (request.path.startsWith(QLatin1String("/opt/out")))
                        return true;
                }
                return false;
            },
            [&text] { CommonError::raise(0, text, QStringLiteral(__FILE__), __LINE__); });
    }
    const auto opened = [&rig, &text] {
        int count = 0;
        for (const AutoAnswerDialogs::Request &request : rig.dialogs().requests())
            count += request.text.contains(text) ? 1 : 0;
        return count;
    };
    // The start may have made requests of its own, so the session's are counted from here.
    const int boxesBefore = rig.dialogs().count();
    int boxesAtTheEnd = -1;
    // The connection ends with this object. Declared after the variables the lambda refers to, it
    // is destroyed before them, so a signal sent while the window and the rig come down finds no
    // lambda.
    QObject context;
    connect(core, &TessarinCore::stateChanged, &context, [&] {
        // Only the first signal counts: it marks the end of the session, and later ones would take
        // in the boxes that may open then.
        if (boxesAtTheEnd < 0)
            boxesAtTheEnd = rig.dialogs().count();
    });

    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    // The failure is lifted as soon as the session is through, before anything else writes to the
    // table.
    failure.reset();

    QVERIFY2(boxesAtTheEnd >= 0, "the session did not end");
    QStringList early;
    const QList<AutoAnswerDialogs::Request> requests = rig.dialogs().requests();
    // The requests between the two counts are those made before the session told its end. With 0
    // before and 0 at the end the range is empty, and a box held back gets an index past it.
    for (int i = boxesBefore; i < boxesAtTheEnd && i < requests.size(); ++i)
        early << requests.at(i).text;
    QVERIFY2(early.isEmpty(),
             qPrintable(QStringLiteral("opened within the session: ")
                        + early.join(QStringLiteral(" | "))));
    // The second half of the rule: the box is held back, not dropped. It may open a little later
    // from the event loop, so the check is repeated for a while instead of made once.
    QTRY_VERIFY(opened() >= 1);
    rig.closeMainWindow();
}

// Builds the QApplication the widgets need and runs the test slots. The class with its Q_OBJECT
// stands in a source file, so the generated moc code has to be included after it.
QTEST_MAIN(TestTessarinMain)
#include "tst_tessarinmain.moc"
