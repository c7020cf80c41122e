/*
 * Drives a started main window the way a user would, by triggering menu actions, emitting the
 * signals of its forms and clicking buttons, and checks the MDI windows, the requests the fake UTM
 * received, the database rows and the message boxes. Each test builds its own rig, so no state
 * passes between tests. Answers, dialog handlers and faults have to be set before the action,
 * because dialogs and UTM exchanges run inside it. Tests of a slow UTM first arm a delay and a
 * callback, then start a call that handles events while it waits, so the callback acts in the
 * middle of the exchange.
 */
#include "controllers/serverthreadscontroller.h"
#include "core/tessarincore.h"
#include "db/dbbillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/fakeupdateserver.h"
#include "fixtures/gui/documentarea.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/proxycheque.h"
#include "fixtures/waitfor.h"
#include "forms/createwaybillform.h"
#include "forms/editactwriteoff.h"
#include "forms/editsettings.h"
#include "forms/inboxform.h"
#include "forms/inboxqueriesform.h"
#include "forms/outboxqueriesform.h"
#include "forms/showacts.h"
#include "forms/storeform.h"
#include "forms/usermessagesform.h"
#include "main/mainformcontroller.h"
#include "main/tessarinmain.h"
#include "settings/settings.h"

#include <QAbstractItemView>
#include <QAction>
#include <QLabel>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>

// The test tables keep this type inside a QVariant, so Qt's meta-type system has to know it before
// addColumn and QFETCH use it. The macro has to stand at global scope, outside the class and the
// namespace.
Q_DECLARE_METATYPE(GuiSeed::Fields)

// The form controller behind a started main window, against the fake UTM
// and the seeded database: its tabs and per-document windows, the requests
// of the windows, the UTM folders and query dialogs, and the create commands.
class TestFormControllerWindows : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once per
    // table row. The two names must match exactly, or the test runs without its rows and QFETCH
    // finds no data.
    void tabsExistOnceAndAreMadeAnewAfterClosing_data();
    void tabsExistOnceAndAreMadeAnewAfterClosing();
    void startOpensNewsThenWaybills();
    void perDocumentWindowsAreMadeEachTime();
    void windowRequestsReachTheirTargets_data();
    void windowRequestsReachTheirTargets();
    void folderTabsShowListingsAndKeepThemOnErrors();
    void queryDialogsSendWhatWasEntered_data();
    void queryDialogsSendWhatWasEntered();
    void typedQueryTextIsEscaped();
    void newsReachesAnOpenTab();
    void createCommandsOpenEditorsOnlyForNewRows_data();
    void createCommandsOpenEditorsOnlyForNewRows();
    void windowClosedWhileItsRequestWaitsGoesAfterIt();
    void queriesAskedDuringAListingGoOnceItHasEnded();
    void requestsOfABusyUtmGoOnceItIsFree_data();
    void requestsOfABusyUtmGoOnceItIsFree();
    void reloadOfABusyUtmShowsTheNewWaybill_data();
    void reloadOfABusyUtmShowsTheNewWaybill();
    void tabClosedDuringAWaitOpensAgainFromTheMenu();
    void folderTabShowsOnlyTheCurrentRowsDocument_data();
    void folderTabShowsOnlyTheCurrentRowsDocument();
    void registerMessagesShowInTheOrderSent();
    void chequeLeftByADeadRunShowsInTheRegisterModeOpenedLater();
    void proxiedRepeatShowsInTheRegisterModeOpenedLater();
    void updateOfferWaitsUntilTheUtmIsFree();
    void downloadFailureWaitsUntilTheUtmIsFree();
    void versionsNotToldApartComeInOneByOne_data();
    void versionsNotToldApartComeInOneByOne();
};

namespace {

// The search goes through the whole child tree, so the controller need not be a direct child of
// the window.
MainFormController *controllerOf(TessarinMain *window)
{
    return window->findChild<MainFormController *>();
}

// Takes the object name of the QAction, not its menu text, and the name has to exist because the
// result is used unchecked. Whatever the action does, modal dialogs and UTM exchanges included,
// has run by the time this returns, except for work it leaves to the event loop; many tests check
// the effect on the very next line.
void trigger(TessarinMain *window, const QString &action)
{
    window->findChild<QAction *>(action)->trigger();
}

// The row of a folder tab's table that lists the address; -1 for none.
int rowOfUrl(const QTableWidget *table, const QString &url)
{
    // Column 0 holds the address, and the comparison is exact and on the full address, not on its
    // path. Rows are looked up anew each time because a listing can move them.
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->text() == url)
            return row;
    }
    return -1;
}

// The document travels as the form part xml_file of the POST. A request without that part gives an
// empty array, so a caller fails in its comparison instead of reading through a null pointer.
QByteArray postedXml(const FakeUtm::Request &request)
{
    const FakeUtm::Part *part = request.part(QStringLiteral("xml_file"));
    return part ? part->content : QByteArray();
}

} // namespace

using namespace DocumentArea;

void TestFormControllerWindows::tabsExistOnceAndAreMadeAnewAfterClosing_data()
{
    // Forms are named by class name as text, which is how windowsOf finds them, so a form can be
    // listed here without its header. The texts also steer the test: the ending QueriesForm marks
    // a folder tab, and the beginning Inbox picks which folder it reads.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("tabClass");

    QTest::newRow("settings") << "aSettings"
                              << "EditSettings";
    QTest::newRow("waybills") << "aUtmInbox"
                              << "InboxForm";
    QTest::newRow("incoming folder") << "aUtmInboxQueries"
                                     << "InboxQueriesForm";
    QTest::newRow("outgoing folder") << "aUtmOutboxQueries"
                                     << "OutboxQueriesForm";
    QTest::newRow("register mode") << "aCrMode"
                                   << "CrMode";
    QTest::newRow("stock") << "aShowStore"
                           << "StoreForm";
    QTest::newRow("organisations") << "aPersons"
                                   << "EditPersons";
    QTest::newRow("products") << "aProducts"
                              << "EditProducts";
    QTest::newRow("news") << "aUserMessages"
                          << "UserMessagesForm";
    QTest::newRow("acts") << "aShowActs"
                          << "ShowActs";
}

void TestFormControllerWindows::tabsExistOnceAndAreMadeAnewAfterClosing()
{
    QFETCH(QString, action);
    QFETCH(QString, tabClass);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    // Keeps the Latin-1 bytes alive for the whole test, since each constData() call below hands
    // out a pointer into this array.
    const QByteArray className = tabClass.toLatin1();
    // The start opened two of them already: close those first.
    for (QWidget *open : windowsOf(window, className.constData()))
        closeTab(open);
    QVERIFY(windowsOf(window, className.constData()).isEmpty());
    // The UTM names its folders from its own side: what is incoming for the user lies in /opt/out,
    // and what the user sends lies in /opt/in. InboxQueriesForm therefore gives /opt/out and
    // OutboxQueriesForm /opt/in. InboxForm also yields a path, but folder is false for it, so the
    // path is not used.
    const bool folder = tabClass.endsWith(QLatin1String("QueriesForm"));
    const QString folderPath = tabClass.startsWith(QLatin1String("Inbox")) ? "/opt/out" : "/opt/in";
    // Drops the requests made during the start, so that the folder count below covers the two
    // triggers alone: one listing when the tab opens and one when it is asked for again, two in
    // all.
    rig.utm().clearRequests();

    trigger(window, action);
    QList<QWidget *> tabs = windowsOf(window, className.constData());
    QCOMPARE(tabs.size(), 1);
    // A QPointer turns null when its widget is destroyed. That lets the check after closing tell a
    // deleted tab from one that is merely hidden.
    QPointer<QWidget> first = tabs.first();
    // The form sits inside a QMdiSubWindow, its parent widget, and it is this parent that is
    // maximised, activated and closed.
    QVERIFY(first->parentWidget()->isMaximized());
    QCOMPARE(window->mdiArea()->activeSubWindow(), first->parentWidget());

    // Asked again: the same tab, the folders listed again.
    trigger(window, action);
    // Compares the widget pointers and not just their number, so a tab that was closed and
    // replaced by a new one would fail here.
    QCOMPARE(windowsOf(window, className.constData()), tabs);
    if (folder)
        QCOMPARE(requestsTo(rig.utm(), "GET", folderPath).size(), 2);

    closeTab(first);
    QVERIFY(!first);
    trigger(window, action);
    // The list still holds the pointer of the deleted tab and has to be read again before it is
    // used. Comparing the new pointer with the old one would prove nothing, because the allocator
    // may hand out the same address again.
    tabs = windowsOf(window, className.constData());
    QCOMPARE(tabs.size(), 1);
    QVERIFY(tabs.first() != nullptr);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerWindows::startOpensNewsThenWaybills()
{
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    // subWindowList() returns the windows in the order of their creation by default, so index 0 is
    // the tab opened first. The news tab comes first and the waybill tab second, which leaves the
    // waybills active.
    const QList<QMdiSubWindow *> subWindows = window->mdiArea()->subWindowList();
    QCOMPARE(subWindows.size(), 2);
    QVERIFY(subWindows.at(0)->widget()->inherits("UserMessagesForm"));
    QVERIFY(subWindows.at(1)->widget()->inherits("InboxForm"));
    QCOMPARE(window->mdiArea()->activeSubWindow(), subWindows.at(1));
}

void TestFormControllerWindows::perDocumentWindowsAreMadeEachTime()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(inbox);

    // Document editors are the exception: one per document.
    const struct
    {
        const char *className;
        // Each case carries its own signal and argument in a lambda. The signals are emitted on
        // the waybill tab, so the whole path from the tab to the new window is exercised and not a
        // direct call of the controller.
        std::function<void()> open;
    } cases[] = {
        {"WaybillActs", [&] { emit inbox->needShowActs(GuiSeed::NewWithLines); }},
        {"FmarksForm", [&] { emit inbox->needShowMarks(GuiSeed::PackedLine); }},
    };
    for (const auto &item : cases) {
        // Asking twice for the same document has to give two windows, in contrast to the tabs,
        // which are reused.
        item.open();
        item.open();
        QList<QWidget *> windows = windowsOf(window, item.className);
        QVERIFY2(windows.size() == 2, item.className);
        // Both windows are watched through QPointer: closing the first has to destroy it and leave
        // the second alive, which shows that the two share no lifetime.
        QPointer<QWidget> closed = windows.at(0);
        QPointer<QWidget> kept = windows.at(1);
        QVERIFY(closed->testAttribute(Qt::WA_DeleteOnClose));
        closeTab(closed);
        QVERIFY2(!closed && kept, item.className);
        // Closes the second window as well, so that the next case begins with none of its windows
        // left over.
        closeTab(kept);
    }
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerWindows::windowRequestsReachTheirTargets_data()
{
    // The number picks the case label in the test's switch, so rows and labels have to stay in
    // step. A new row needs a case of its own, because the switch has no default branch that would
    // report a missing one.
    QTest::addColumn<int>("request");
    QTest::newRow("waybill tab: reload syncs the UTM inbox") << 0;
    QTest::newRow("waybill tab: delete") << 1;
    QTest::newRow("waybill tab: return") << 2;
    QTest::newRow("waybill tab: edit") << 3;
    QTest::newRow("folder tab: document text") << 4;
    QTest::newRow("folder tab: reload") << 5;
    QTest::newRow("folder tab: delete") << 6;
    QTest::newRow("outgoing tab: document text") << 7;
    QTest::newRow("stock: marks") << 8;
    QTest::newRow("stock: marks query") << 9;
    QTest::newRow("acts: marks") << 10;
    QTest::newRow("settings: saved") << 11;
    QTest::newRow("news: asked") << 12;
    QTest::newRow("register: scanned code") << 13;
}

void TestFormControllerWindows::windowRequestsReachTheirTargets()
{
    QFETCH(int, request);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    // The sample documents span several lines, so cases 4 and 7 also check that the text view
    // keeps the line breaks. Both documents are put in place for all cases, before the requests
    // are cleared.
    const QString incoming
        = rig.utm().addIncoming(QStringLiteral("ReplyClient_v2"), QByteArray("<a>\n<b/>\n</a>"));
    const QString outgoing
        = rig.utm().addOutgoing(QStringLiteral("QueryAP_v2"), QByteArray("<c>\n<d/>\n</c>"));
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(inbox);
    // The number of waybills before the request. Case 2 measures against it, so the test does not
    // depend on how many the seed holds.
    const int docs = DbSql::count(QStringLiteral("docs"));
    rig.utm().clearRequests();

    switch (request) {
    case 0: {
        // The tab reads its list again (the inbox sync itself is the core's).
        QSignalSpy reset(inbox->findChild<QAbstractItemView *>("tvInbox")->model(),
                         &QAbstractItemModel::modelReset);
        // The spy exists before the signal is emitted, and exactly one reset is expected: none
        // would mean that the list was not read again, two that it was read twice.
        emit inbox->needReload();
        QCOMPARE(reset.size(), 1);
        break;
    }
    case 1:
        // The question opens inside the emit and is answered there, so its answer has to be queued
        // first. The lines after the emit can then read the question and the deleted row at once.
        rig.dialogs().queueAnswer(QMessageBox::Yes);
        emit inbox->needDeleteWaybill(GuiSeed::DraftOutgoing);
        QCOMPARE(rig.dialogs().last().title, QStringLiteral("Удаление накладной"));
        QCOMPARE(rig.dialogs().last().text, QStringLiteral("Удалить накладную?"));
        QCOMPARE(DbSql::count("docs", "id = 101"), 0);
        break;
    case 2:
        // A return is a waybill of its own: one more row in docs and one editor opened for it.
        emit inbox->needCreateReturn(GuiSeed::NewWithLines);
        QCOMPARE(DbSql::count(QStringLiteral("docs")), docs + 1);
        QCOMPARE(windowsOf(window, "CreateWaybillForm").size(), 1);
        // No waybill chosen: nothing made.
        emit inbox->needCreateReturn(-1);
        // Still docs + 1, which is the row of the first request; the request with -1 has added
        // nothing.
        QCOMPARE(DbSql::count(QStringLiteral("docs")), docs + 1);
        break;
    case 3:
        emit inbox->needEditWaybill(GuiSeed::DraftOutgoing);
        QCOMPARE(windowsOf(window, "CreateWaybillForm").size(), 1);
        break;
    case 4: {
        trigger(window, "aUtmInboxQueries");
        auto *tab = tabOf<InboxQueriesForm>(window);
        auto *table = tab->findChild<QTableWidget *>("twInboxQueries");
        // Making the row current is what fetches its document; no separate request is made. The
        // UTM answers without delay here, so the text is in place when the call returns. An
        // address missing from the table gives a null item, and the comparison of the text then
        // fails.
        table->setCurrentItem(table->findItems(incoming, Qt::MatchExactly).value(0));
        QCOMPARE(tab->findChild<QPlainTextEdit *>("teXml")->toPlainText(),
                 QStringLiteral("<a>\n<b/>\n</a>"));
        break;
    }
    case 5: {
        trigger(window, "aUtmInboxQueries");
        auto *tab = tabOf<InboxQueriesForm>(window);
        // Added after the tab has made its first listing, so the row count can match the UTM's own
        // number only if the reload really listed the folder again.
        rig.utm().addIncoming(QStringLiteral("ReplyAP_v2"), QByteArray("<e/>"));
        emit tab->needReload();
        QCOMPARE(tab->findChild<QTableWidget *>("twInboxQueries")->rowCount(),
                 rig.utm().incomingUrls().size());
        break;
    }
    case 6: {
        trigger(window, "aUtmInboxQueries");
        auto *tab = tabOf<InboxQueriesForm>(window);
        // Opening the tab has already listed the folder, and that request must not be counted. The
        // single request expected below is the DELETE itself, so no new listing may follow it in
        // this case.
        rig.utm().clearRequests();
        // Emitting the signal goes past the question that the tab's pbDelete button asks, which is
        // why no answer is queued here.
        emit tab->needDelete(incoming);
        QCOMPARE(rig.utm().requests().size(), 1);
        QCOMPARE(rig.utm().lastRequest().method, QByteArray("DELETE"));
        QVERIFY(!rig.utm().hasDocument(incoming));
        break;
    }
    // The outgoing tab goes through both steps in one case: choosing the row shows the text, and
    // the delete signal then removes the document from the UTM.
    case 7: {
        trigger(window, "aUtmOutboxQueries");
        auto *tab = tabOf<OutboxQueriesForm>(window);
        auto *table = tab->findChild<QTableWidget *>("twOutboxQueries");
        table->setCurrentItem(table->findItems(outgoing, Qt::MatchExactly).value(0));
        QCOMPARE(tab->findChild<QPlainTextEdit *>("teXml")->toPlainText(),
                 QStringLiteral("<c>\n<d/>\n</c>"));
        emit tab->needDelete(outgoing);
        QVERIFY(!rig.utm().hasDocument(outgoing));
        break;
    }
    case 8:
        trigger(window, "aShowStore");
        // The id is given with the signal, so no row has to be chosen in the stock table first.
        emit tabOf<StoreForm>(window)->needShowMarks(QStringLiteral("FB-1101"));
        QCOMPARE(windowsOf(window, "FmarksForm").size(), 1);
        break;
    case 9:
        trigger(window, "aShowStore");
        // The message about the sent query opens before the emit returns, so its answer is queued
        // beforehand. The text is compared as a whole, including the line break as carriage return
        // and line feed.
        rig.dialogs().queueAnswer(QMessageBox::Ok);
        emit tabOf<StoreForm>(window)->needQueryStoreFmarks(QStringLiteral("FB-1101"));
        QCOMPARE(requestsTo(rig.utm(), "POST", "/opt/in/QueryRestBCode").size(), 1);
        QCOMPARE(rig.dialogs().last().title, QStringLiteral("Ядро"));
        QCOMPARE(rig.dialogs().last().text,
                 QStringLiteral("Запрос отправлен. Когда запрос будет обработан в ФСРАР,\r\n"
                                "марки будут автоматически загружены."));
        break;
    case 10:
        trigger(window, "aShowActs");
        emit tabOf<ShowActs>(window)->needShowFmarks(2041);
        QCOMPARE(windowsOf(window, "FmarksForm").size(), 1);
        break;
    case 11:
        trigger(window, "aSettings");
        // The value is stored before the signal goes out: the title is made anew from the settings
        // when the tab reports a change, so the opposite order would leave the old value in it.
        Settings::setKpp(QStringLiteral("780201001"));
        emit tabOf<EditSettings>(window)->settingsChanged();
        QVERIFY(window->windowTitle().contains(QStringLiteral("КПП:780201001")));
        break;
    case 12: {
        trigger(window, "aUserMessages");
        // The controller passes the tab's request on as its own signal of the same name, and the
        // spy checks that it does so once for one request.
        QSignalSpy asked(controllerOf(window), &MainFormController::needQueryNews);
        emit tabOf<UserMessagesForm>(window)->needQueryNews();
        QCOMPARE(asked.size(), 1);
        break;
    }
    case 13: {
        trigger(window, "aCrMode");
        QWidget *mode = windowsOf(window, "CrMode").value(0);
        QVERIFY(mode);
        // Sends a register message while the register mode is open and then hands it a scanned
        // code by slot name, since the form is held here as a plain QWidget. The case checks that
        // the slot can be called and that no unexpected box opens.
        emit controllerOf(window)->serviceMessage(ServiceMessage::crMessage(QStringLiteral("ККМ")));
        QVERIFY(QMetaObject::invokeMethod(mode, "barcodeScanned", Qt::DirectConnection,
                                          Q_ARG(QString, QStringLiteral("4601234567890"))));
        break;
    }
    }
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerWindows::folderTabsShowListingsAndKeepThemOnErrors()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    rig.utm().addIncoming(QStringLiteral("ReplyClient_v2"), QByteArray("<a/>"), "guid-1");
    rig.utm().addIncoming(QStringLiteral("ReplyAP_v2"), QByteArray("<b/>"), "guid-2");
    trigger(window, "aUtmInboxQueries");
    auto *tab = tabOf<InboxQueriesForm>(window);
    auto *table = tab->findChild<QTableWidget *>("twInboxQueries");
    // Taken from the fake UTM and not written as a number, so documents already in the folder do
    // not matter. The document added last is listed last, hence its id is looked for in row rows -
    // 1.
    const int rows = rig.utm().incomingUrls().size();
    QCOMPARE(table->rowCount(), rows);
    QCOMPARE(table->item(rows - 1, 1)->text(), QStringLiteral("guid-2"));

    // Refused, then too slow: the tab keeps its rows and no box opens.
    rig.utm().setRefusing(true);
    // The tab is already open, so this only asks for the listing again. The UTM refuses the
    // connection, and the rows of the earlier listing have to stay.
    trigger(window, "aUtmInboxQueries");
    QCOMPARE(table->rowCount(), rows);
    rig.utm().setRefusing(false);
    // This document makes the next check meaningful: a listing that succeeded would show rows + 1,
    // so finding rows proves that the old listing was kept.
    rig.utm().addIncoming(QStringLiteral("ReplyAP_v2"), QByteArray("<c/>"));
    // The answer is delayed by 60000 ms, and the short timeout lets the request give up long
    // before that, so the test does not sit through the delay.
    Settings::setConnectionTimeout(CoreRig::ShortTimeoutMs);
    rig.utm().addFault(FakeUtm::Fault::delay(60000, "/opt/out", 1));
    emit tab->needReload();
    QCOMPARE(table->rowCount(), rows);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
    QCOMPARE(boxTexts(rig.dialogs()), QStringList());
}

void TestFormControllerWindows::queryDialogsSendWhatWasEntered_data()
{
    QTest::addColumn<bool>("organisation");
    QTest::addColumn<GuiSeed::Fields>("fields");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("firstFails");
    // Each expected POST is written as path, name and value joined by vertical bars. The INN row
    // gives "/opt/in/QueryClients_v2|ИНН|7701234567"; a waybill query has no parameter name, so
    // two bars stand side by side.
    QTest::addColumn<QStringList>("posted");
    // The text of the box that reports the query as sent. An empty text means that no such box may
    // open, and the test then queues no answer for one.
    QTest::addColumn<QString>("message");

    const QString sent = QStringLiteral("Запрос на получение реквизитов организации отправлен.");
    QTest::newRow("untouched: by FSRAR ID, empty")
        << true << GuiSeed::Fields() << "pbSend" << false
        << QStringList{"/opt/in/QueryClients_v2|СИО|"} << sent;
    // Index 1 of cbParamName selects the INN in place of the default FSRAR ID. Ticking cbQueryAp
    // adds a second POST for the products with the same name and value.
    QTest::newRow("INN with products")
        << true << GuiSeed::Fields{{"cbParamName", 1}, {"leInn", "7701234567"}, {"cbQueryAp", true}}
        << "pbSend" << false
        << QStringList{"/opt/in/QueryClients_v2|ИНН|7701234567",
                       "/opt/in/QueryAP_v2|ИНН|7701234567"}
        << sent;
    // The failed query still appears in the expected list, because the UTM received it before it
    // answered with the error. The product query is missing although its box is ticked: it goes
    // only after the first has succeeded.
    QTest::newRow("first query fails: no second, no message")
        << true << GuiSeed::Fields{{"leInn", "030000111111"}, {"cbQueryAp", true}} << "pbSend"
        << true << QStringList{"/opt/in/QueryClients_v2|СИО|030000111111"} << QString();
    QTest::newRow("organisation cancelled") << true << GuiSeed::Fields{{"leInn", "1"}} << "pbCancel"
                                            << false << QStringList() << QString();
    QTest::newRow("waybill") << false << GuiSeed::Fields{{"leWbregId", "TTN-0123456789"}}
                             << "pbSend" << false
                             << QStringList{"/opt/in/QueryResendDoc||TTN-0123456789"}
                             << "Запрос на получение накладной отправлен.";
    QTest::newRow("waybill cancelled") << false << GuiSeed::Fields{{"leWbregId", "TTN-1"}}
                                       << "pbCancel" << false << QStringList() << QString();
    // Refused before it was sent: its box says so, and nothing says it went.
    QTest::newRow("waybill id ending in a blank")
        << false << GuiSeed::Fields{{"leWbregId", "TTN-0123456789 "}} << "pbSend" << false
        << QStringList() << QString();
}

void TestFormControllerWindows::queryDialogsSendWhatWasEntered()
{
    QFETCH(bool, organisation);
    QFETCH(GuiSeed::Fields, fields);
    QFETCH(QString, button);
    QFETCH(bool, firstFails);
    QFETCH(QStringList, posted);
    QFETCH(QString, message);
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    rig.utm().clearRequests();
    // The handler, the fault and the answer all have to be in place before the action is
    // triggered, since the dialog, the sending and the closing message run inside that call.
    rig.dialogs().setDialogHandler(GuiSeed::fillAndClick(fields, button));
    if (firstFails)
        rig.utm().addFault(FakeUtm::Fault::httpError(500, "<error/>", "/opt/in", 1));
    if (!message.isEmpty())
        rig.dialogs().queueAnswer(QMessageBox::Ok);

    trigger(window, organisation ? "aRequisitesByInnQuery" : "aWaybillQuery");

    QStringList sent;
    // The path is matched by its beginning, so this collects what was posted to any address below
    // /opt/in, in the order received.
    for (const FakeUtm::Request &request : requestsTo(rig.utm(), "POST", "/opt/in/")) {
        const QString xml = QString::fromUtf8(postedXml(request));
        QString name;
        // The name is looked for together with the brackets around it, so it counts only as the
        // whole text of an element and not as part of a longer text.
        if (xml.contains(QStringLiteral(">ИНН<")))
            name = QStringLiteral("ИНН");
        else if (xml.contains(QStringLiteral(">СИО<")))
            name = QStringLiteral("СИО");
        QString value;
        // Accepts the element Value or WBRegID with or without a namespace prefix and captures
        // everything up to the next tag. An empty element matches too and gives an empty value, as
        // the untouched form expects.
        const QRegularExpression valueTag(QStringLiteral("<(?:\\w+:)?(?:Value|WBRegID)>([^<]*)</"));
        const QRegularExpressionMatch match = valueTag.match(xml);
        if (match.hasMatch())
            value = match.captured(1);
        sent << request.path + QLatin1Char('|') + name + QLatin1Char('|') + value;
    }
    // Compares contents, number and order together: a missing, additional or swapped query would
    // fail here.
    QCOMPARE(sent, posted);
    // Applies to the one row where Send was pressed and yet nothing may be posted: the waybill id
    // with a blank at its end. The cancelled rows post nothing either, but they are kept out by
    // the name of the button.
    if (posted.isEmpty() && button == QLatin1String("pbSend")) {
        // Written as a function so that QTRY_COMPARE can collect the error boxes afresh on every
        // poll.
        const auto refusals = [&rig] {
            QStringList texts;
            for (const AutoAnswerDialogs::Request &request : rig.dialogs().requests()) {
                if (request.kind == AutoAnswerDialogs::ErrorRequest)
                    texts << request.text;
            }
            return texts;
        };
        // The error box may open only after the trigger has returned, so the check keeps handling
        // events until the box is there or the time runs out.
        QTRY_COMPARE(refusals().size(), 1);
        // Only the fixed beginning is compared, since the reason after the colon depends on what
        // was wrong with the document.
        QVERIFY2(refusals().first().startsWith(QStringLiteral("Документ не отправлен в УТМ: ")),
                 qPrintable(refusals().first()));
        // Whatever the events handled since.
        QTest::qWait(0);
    }
    // Entries have the form title, bar, text. The refused row expects an empty list here although
    // its error box has just been counted, so this list speaks about the messages that report a
    // query as sent.
    QCOMPARE(boxTexts(rig.dialogs()),
             message.isEmpty() ? QStringList()
                               : QStringList{QStringLiteral("Транспорт УТМ|") + message});
    // A query that did not go leaves no busy text running.
    if (posted.isEmpty()) {
        // A QProgressBar whose minimum and maximum are both 0 runs as an endless busy indicator. A
        // maximum of 1 therefore means that it has stopped; if it has not, the failure prints the
        // text still standing in the status label.
        auto *busy = window->findChild<QProgressBar *>(QStringLiteral("pbBusy"));
        QVERIFY(busy);
        QVERIFY2(busy->maximum() == 1,
                 qPrintable(window->findChild<QLabel *>(QStringLiteral("lbMessage"))->text()));
    }
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerWindows::typedQueryTextIsEscaped()
{
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    // Holds three characters that have a meaning in XML. Pasted in unescaped, the first of them
    // would open a tag and break the document.
    const QString typed = QStringLiteral("77<&\"01");
    rig.dialogs().setDialogHandler(
        GuiSeed::fillAndClick({{"cbParamName", 1}, {"leInn", typed}}, "pbSend"));
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    rig.utm().clearRequests();
    trigger(window, "aRequisitesByInnQuery");
    const QList<FakeUtm::Request> posts = requestsTo(rig.utm(), "POST", "/opt/in/QueryClients_v2");
    QCOMPARE(posts.size(), 1);
    const QByteArray xml = postedXml(posts.first());
    // validate() returns the error text, so an empty string means that the posted document fits
    // the schema.
    QCOMPARE(EgaisSchema::validate(xml, QStringLiteral("WB_DOC_SINGLE_01.xsd")), QString());
    QXmlStreamReader reader(xml);
    QString value;
    // readNextStartElement() also returns false at a closing tag, not just at the end, so atEnd()
    // is asked as well; without it the loop would stop at the first closing tag it meets. A parse
    // error makes atEnd() true and ends the loop.
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("Value"))
            value = reader.readElementText();
        else if (!reader.isStartElement())
            reader.readNext();
    }
    // Reading the element back with a real parser undoes the escaping, so it has to give exactly
    // what was typed. Text escaped twice would differ here.
    QCOMPARE(value, typed);
}

void TestFormControllerWindows::newsReachesAnOpenTab()
{
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    TessarinCore *core = window->findChild<TessarinCore *>();
    // Created before the first news is emitted, so that no signal is missed. The view needs no
    // menu action, because the start has already opened the news tab.
    QSignalSpy last(controllerOf(window), &MainFormController::lastUserMessage);
    auto *view = window->findChild<QListView *>("lvNews");
    QVERIFY(view);
    QVariantMap first{{"kind", 0}, {"body", "Первая"}};
    QVariantMap second{{"kind", 1}, {"body", "Вторая"}};
    // Emitted on the core itself in place of a real download. A batch of two gives two rows but
    // one lastUserMessage: the signal goes out once per list and not once per item.
    emit core->newsLoaded(QVariantList{first, second});
    QCOMPARE(view->model()->rowCount(), 2);
    QCOMPARE(last.size(), 1);
    // An empty list clears the view and announces nothing, so the count of the spy stays at 1.
    emit core->newsLoaded(QVariantList());
    QCOMPARE(view->model()->rowCount(), 0);
    QCOMPARE(last.size(), 1);
}

void TestFormControllerWindows::createCommandsOpenEditorsOnlyForNewRows_data()
{
    QTest::addColumn<QString>("action");
    // The table whose rows are counted and into which the insert is made to fail later. Both kinds
    // of act share the table acts and differ only in their editor.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("editor");
    QTest::newRow("waybill") << "aCreateWaybill"
                             << "docs"
                             << "CreateWaybillForm";
    QTest::newRow("charge-on act") << "aCreateActChargeOn"
                                   << "acts"
                                   << "EditAct";
    QTest::newRow("write-off act") << "aCreateActWriteOff"
                                   << "acts"
                                   << "EditActWriteOff";
}

void TestFormControllerWindows::createCommandsOpenEditorsOnlyForNewRows()
{
    QFETCH(QString, action);
    QFETCH(QString, table);
    QFETCH(QString, editor);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    const QByteArray className = editor.toLatin1();
    const int rows = DbSql::count(table);

    trigger(window, action);
    QCOMPARE(DbSql::count(table), rows + 1);
    QCOMPARE(windowsOf(window, className.constData()).size(), 1);
    // The new editor has to be the active window as well, so that the user can start typing in it.
    QCOMPARE(window->mdiArea()->activeSubWindow()->widget(),
             windowsOf(window, className.constData()).first());

    {
        // Makes the insert into this table fail for as long as the object lives. The braces end
        // its life before the counts are taken, so only the one command is affected.
        InjectedFailure failure(table, QStringLiteral("insert"), 1);
        QVERIFY(failure.isValid());
        trigger(window, action);
    }
    // Both counts still show the first command alone: the failed one has left neither a row nor an
    // editor that would belong to no row.
    QCOMPARE(DbSql::count(table), rows + 1);
    QCOMPARE(windowsOf(window, className.constData()).size(), 1);
    // The act editor left open asks when the program closes.
    if (table == QStringLiteral("acts"))
        rig.dialogs().queueAnswer(QMessageBox::No);
}

void TestFormControllerWindows::windowClosedWhileItsRequestWaitsGoesAfterIt()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    MainFormController *controller = controllerOf(window);

    // A write-off editor sends; the user closes it while the UTM is slow.
    controller->showEditActWriteOff(GuiSeed::WriteOffAct);
    QPointer<QWidget> editor = windowsOf(window, "EditActWriteOff").value(0);
    QVERIFY(editor);
    // The timeout is set shorter than the 1500 ms delay, so the sending ends in a failure while
    // the editor has already been closed.
    Settings::setConnectionTimeout(CoreRig::ShortTimeoutMs);
    rig.utm().addFault(FakeUtm::Fault::delay(1500, "/opt/in/", 1));
    // A timer of 0 ms fires as soon as events are handled, which first happens while send() waits
    // for the UTM, so the window is closed in the middle of its own request. The editor is the
    // timer's context, so the timer would be dropped if the editor were gone.
    QTimer::singleShot(0, editor, [&] { editor->parentWidget()->close(); });
    // Sending failed (the UTM was too slow): the editor asks on closing.
    rig.dialogs().queueAnswer(QMessageBox::No);
    // Calls the slot by name and in place, so this line returns only when the sending has ended
    // and the closing timer has fired during it.
    QVERIFY(QMetaObject::invokeMethod(editor, "send", Qt::DirectConnection));
    // Still there when the send returned, gone afterwards.
    QVERIFY(editor);
    // deleteLater() works through a posted event, which normally waits for control to return to
    // the event loop. The test function stays on the stack, so the event is delivered by hand
    // here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!editor);

    // A folder tab closed while a delete waits.
    const QString url = rig.utm().addIncoming(QStringLiteral("ReplyClient_v2"), QByteArray("<a/>"));
    trigger(window, "aUtmInboxQueries");
    QPointer<InboxQueriesForm> tab = tabOf<InboxQueriesForm>(window);
    rig.utm().addFault(FakeUtm::Fault::delay(1500, "/opt/out/", 1));
    // The same situation in a folder tab: the close request arrives while the delete waits for its
    // answer.
    QTimer::singleShot(0, tab, [&] { tab->parentWidget()->close(); });
    emit tab->needDelete(url);
    QVERIFY(tab);
    // A closed tab whose deletion is still pending can go on sending signals. This further
    // exchange has to run without a crash and must not keep the tab from being deleted afterwards.
    emit tab->needReload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!tab);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerWindows::queriesAskedDuringAListingGoOnceItHasEnded()
{
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    FakeUtm &utm = rig.utm();
    const QString shown = utm.addIncoming(QStringLiteral("ReplyClient_v2"), QByteArray("<a/>"));
    const QString other = utm.addIncoming(QStringLiteral("ReplyAP_v2"), QByteArray("<b/>"));
    trigger(window, "aUtmInboxQueries");
    auto *tab = tabOf<InboxQueriesForm>(window);
    QVERIFY(tab);
    auto *table = tab->findChild<QTableWidget *>("twInboxQueries");
    const auto rowOf = [table](const QString &url) { return rowOfUrl(table, url); };
    // Chooses a row first, so that the tab already shows a document before the slow listing
    // begins.
    table->setCurrentCell(rowOf(shown), 0);
    auto *text = tab->findChild<QPlainTextEdit *>("teXml");
    QCOMPARE(text->toPlainText(), QStringLiteral("<a/>"));
    // Two different dialogs open in this test, so the handler decides by class name which fields
    // to fill. Anything that is not the waybill dialog is filled as the organisation dialog.
    rig.dialogs().setDialogHandler([](QObject *dialog) {
        if (dialog->inherits("WaybillQueryDialog"))
            return GuiSeed::fillAndClick({{"leWbregId", "TTN-0123456789"}}, "pbSend")(dialog);
        return GuiSeed::fillAndClick({{"leInn", "7701234567"}, {"cbQueryAp", true}},
                                     "pbSend")(dialog);
    });
    // Two answers, one for each message that reports a query as sent: one for the organisation and
    // one for the waybill.
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    // With the counter at zero, one recorded request means that the slow listing has reached the
    // UTM, which is the moment the callback below waits for.
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/out", 1));

    // While the tab's listing waits, the user asks through both dialogs and
    // picks another document.
    bool asked = false;
    // Armed before the reload is emitted: the emit does not return until the listing has ended,
    // and the callback has to run inside that wait.
    whenTrue(
        window, [&] { return utm.requestCount() >= 1; },
        [&] {
            // Both dialogs are filled and accepted right here, but what they ask for must wait
            // until the listing has ended.
            trigger(window, "aRequisitesByInnQuery");
            trigger(window, "aWaybillQuery");
            table->setCurrentCell(rowOf(other), 0);
            asked = true;
        });
    emit tab->needReload();

    // Without this check, a callback that never ran would make the rest of the test fail for an
    // unclear reason.
    QVERIFY(asked);
    // Nothing went while the listing waited; the listing is shown, then
    // what was asked goes in the order asked, each reported sent once it
    // has, and the document chosen meanwhile is shown.
    QCOMPARE(table->rowCount(), utm.incomingUrls().size());
    // The waiting queries go out after the reload has returned, from the event loop, so their
    // messages have to be waited for.
    QVERIFY(waitFor([&] { return boxTexts(rig.dialogs()).size() == 2; }));
    QStringList posted;
    for (const FakeUtm::Request &request : requestsTo(utm, "POST", "/opt/in/"))
        posted << request.path;
    // Two questions give three POSTs, since the ticked product box adds QueryAP_v2 right after
    // QueryClients_v2. The waybill query was asked second and goes last.
    QCOMPARE(
        posted,
        QStringList({"/opt/in/QueryClients_v2", "/opt/in/QueryAP_v2", "/opt/in/QueryResendDoc"}));
    QCOMPARE(boxTexts(rig.dialogs()),
             QStringList({"Транспорт УТМ|Запрос на получение реквизитов организации отправлен.",
                          "Транспорт УТМ|Запрос на получение накладной отправлен."}));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
    // The row chosen during the listing could not be fetched at that time. Its document follows
    // when the UTM is free, without another click.
    QVERIFY(waitFor([&] { return text->toPlainText() == QStringLiteral("<b/>"); }));
}

void TestFormControllerWindows::requestsOfABusyUtmGoOnceItIsFree_data()
{
    QTest::addColumn<QString>("request");
    // The names are compared in the test, so they work as keys. Those ending in "query" share one
    // property: they finish with a message box that needs an answer.
    for (const char *request :
         {"incoming folder", "outgoing folder", "folder delete", "waybill query",
          "organisation query", "stock query", "marks query"})
        QTest::newRow(request) << QString(request);
}

// While a register's cheque holds the UTM the user asks for something of
// it: it goes once the cheque's exchange has ended, and the user is told
// meanwhile that it waits.
void TestFormControllerWindows::requestsOfABusyUtmGoOnceItIsFree()
{
    QFETCH(QString, request);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    FakeUtm &utm = rig.utm();
    const QString incoming = utm.addIncoming(QStringLiteral("ReplyClient_v2"), QByteArray("<a/>"));
    utm.addOutgoing(QStringLiteral("QueryAP_v2"), QByteArray("<c/>"));
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    // The folder tab is opened before the UTM is held, because opening it makes a listing of its
    // own. For the two folder requests the opening is the very thing under test, so their tabs are
    // left closed.
    if (request == QLatin1String("folder delete"))
        trigger(window, "aUtmInboxQueries");
    // Four of the seven requests end in a message that the query was sent. The folder requests
    // open no such box, and the folder delete queues its own Yes later.
    if (request.endsWith(QLatin1String("query")))
        rig.dialogs().queueAnswer(QMessageBox::Ok);
    if (request == QLatin1String("stock query") || request == QLatin1String("marks query"))
        trigger(window, "aShowStore");
    rig.dialogs().setDialogHandler([](QObject *dialog) {
        if (dialog->inherits("WaybillQueryDialog"))
            return GuiSeed::fillAndClick({{"leWbregId", "TTN-0123456789"}}, "pbSend")(dialog);
        return GuiSeed::fillAndClick(
            {{"cbParamName", 1}, {"leInn", "7701234567"}, {"cbQueryAp", true}}, "pbSend")(dialog);
    });
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/xml", 1));

    auto *status = window->findChild<QLabel *>("lbMessage");
    QString told;
    // Starts at -1 so that a callback that never ran cannot pass for one that counted the cheque's
    // single request.
    int sentMeanwhile = -1;
    whenTrue(
        window, [&] { return !requestsTo(utm, "POST", "/xml").isEmpty(); },
        [&] {
            if (request == QLatin1String("incoming folder"))
                trigger(window, "aUtmInboxQueries");
            else if (request == QLatin1String("outgoing folder"))
                trigger(window, "aUtmOutboxQueries");
            else if (request == QLatin1String("folder delete")) {
                auto *table
                    = tabOf<InboxQueriesForm>(window)->findChild<QTableWidget *>("twInboxQueries");
                // Leaves just the wanted row selected. The delete then goes through the real
                // button and its question, hence the Yes queued before the click.
                table->clearSelection();
                table->selectRow(rowOfUrl(table, incoming));
                rig.dialogs().queueAnswer(QMessageBox::Yes);
                tabOf<InboxQueriesForm>(window)->findChild<QToolButton *>("pbDelete")->click();
            } else if (request == QLatin1String("waybill query"))
                trigger(window, "aWaybillQuery");
            else if (request == QLatin1String("organisation query"))
                trigger(window, "aRequisitesByInnQuery");
            else if (request == QLatin1String("stock query"))
                emit tabOf<StoreForm>(window)->needQueryStore();
            else
                emit tabOf<StoreForm>(window)->needQueryStoreFmarks(QStringLiteral("FB-1101"));
            // Read right after the request was made and while the cheque still waits; once the UTM
            // is free, this text may have changed. It is checked at the end of the test.
            told = status->text();
            sentMeanwhile = utm.requestCount();
        });
    // Runs the cheque's exchange to its end before it returns, so the callback above, with the
    // user's request in it, has run by the next line.
    QVERIFY(QMetaObject::invokeMethod(core, "closeBillRequest",
                                      Q_ARG(BillItem, EgaisSamples::cheque())));

    // Nothing but the cheque went while it waited.
    QCOMPARE(sentMeanwhile, 1);
    // Counts the POSTs whose path begins with the given one, without regard to their contents.
    const auto posted
        = [&utm](const char *path) { return requestsTo(utm, "POST", QLatin1String(path)).size(); };
    if (request == QLatin1String("incoming folder")
        || request == QLatin1String("outgoing folder")) {
        const bool inbox = request.startsWith(QLatin1String("incoming"));
        QWidget *tab = inbox ? static_cast<QWidget *>(tabOf<InboxQueriesForm>(window))
                             : static_cast<QWidget *>(tabOf<OutboxQueriesForm>(window));
        QVERIFY(tab);
        auto *table = tab->findChild<QTableWidget *>(inbox ? "twInboxQueries" : "twOutboxQueries");
        // The tab has to show what the UTM holds at this moment, so the expected number is asked
        // of the UTM and not remembered from before.
        const int listed = inbox ? utm.incomingUrls().size() : utm.outgoingUrls().size();
        QVERIFY(waitFor([&] { return table->rowCount() == listed; }));
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Адрес"));
    } else if (request == QLatin1String("folder delete")) {
        auto *table = tabOf<InboxQueriesForm>(window)->findChild<QTableWidget *>("twInboxQueries");
        QVERIFY(waitFor([&] { return !utm.hasDocument(incoming); }));
        // The document disappears from the UTM first and its row from the table afterwards, so the
        // two are waited for separately.
        QVERIFY(waitFor([&] { return rowOfUrl(table, incoming) < 0; }));
        QCOMPARE(table->rowCount(), utm.incomingUrls().size());
    } else {
        QVERIFY(waitFor([&] { return !boxTexts(rig.dialogs()).isEmpty(); }));
        const QString ready = QStringLiteral("Запрос отправлен. Когда запрос будет обработан в "
                                             "ФСРАР,\r\n");
        QString box;
        if (request == QLatin1String("waybill query")) {
            QCOMPARE(posted("/opt/in/QueryResendDoc"), 1);
            box = QStringLiteral("Транспорт УТМ|Запрос на получение накладной отправлен.");
        } else if (request == QLatin1String("organisation query")) {
            QCOMPARE(posted("/opt/in/QueryClients_v2"), 1);
            QCOMPARE(posted("/opt/in/QueryAP_v2"), 1);
            box = QStringLiteral("Транспорт УТМ|Запрос на получение реквизитов организации "
                                 "отправлен.");
        } else if (request == QLatin1String("stock query")) {
            QVERIFY(posted("/opt/in/QueryRests") >= 1);
            box = QStringLiteral("Ядро|") + ready
                + QStringLiteral("остатки будут автоматически обновлены.");
        } else {
            QCOMPARE(posted("/opt/in/QueryRestBCode"), 1);
            box = QStringLiteral("Ядро|") + ready
                + QStringLiteral("марки будут автоматически загружены.");
        }
        // The whole list is compared, so exactly one message may have opened, and none of the
        // other queries may have reported itself.
        QCOMPARE(boxTexts(rig.dialogs()), QStringList{box});
    }
    QVERIFY(rig.dialogs().unexpected().isEmpty());
    // Meanwhile the user read that it waits.
    QVERIFY2(told.contains(QStringLiteral("УТМ занят")), qPrintable(told));
}

void TestFormControllerWindows::reloadOfABusyUtmShowsTheNewWaybill_data()
{
    QTest::addColumn<QString>("holder");
    for (const char *holder : {"a cheque", "a session step", "a folder listing", "a query"})
        QTest::newRow(holder) << QString(holder);
}

// A new waybill waits in the UTM; the user presses F5 in the waybill tab
// while another exchange holds the UTM: once it has ended the inbox is
// synchronised and the tab lists the waybill.
void TestFormControllerWindows::reloadOfABusyUtmShowsTheNewWaybill()
{
    QFETCH(QString, holder);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    FakeUtm &utm = rig.utm();
    auto *core = window->findChild<TessarinCore *>();
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(core && inbox);
    auto *list = inbox->findChild<QAbstractItemView *>("tvInbox")->model();
    // Looks through the model of the waybill list; the number of a waybill stands in column 2.
    const auto listed = [list](const QString &number) {
        for (int row = 0; row < list->rowCount(); ++row) {
            if (list->index(row, 2).data().toString() == number)
                return true;
        }
        return false;
    };
    // Added after the start, so the inbox read during the start cannot have brought this waybill
    // in. One additional row in docs is therefore the work of the refresh.
    InboxSamples::addWaybillV3(utm, QStringLiteral("НОВ-129"), QStringLiteral("TTN-0000012901"),
                               QString::fromLatin1(CoreRig::FsrarId));
    const int docs = DbSql::count(QStringLiteral("docs"));
    utm.clearRequests();

    // Each holder sets three things: the call that occupies the UTM, and the method and path of
    // the request by which the test recognises that it is occupied. For a cheque these are
    // closeBillRequest, POST and /xml.
    std::function<void()> hold;
    QByteArray method = "GET";
    QString held;
    if (holder == QLatin1String("a cheque")) {
        method = "POST";
        held = QStringLiteral("/xml");
        hold = [core] {
            QMetaObject::invokeMethod(core, "closeBillRequest",
                                      Q_ARG(BillItem, EgaisSamples::cheque()));
        };
    } else if (holder == QLatin1String("a session step")) {
        // The session's first step: the UTM's home page.
        held = QStringLiteral("/");
        hold = [core] { QMetaObject::invokeMethod(core, "utmSession"); };
    } else if (holder == QLatin1String("a folder listing")) {
        held = QStringLiteral("/opt/in");
        hold = [window] { trigger(window, "aUtmOutboxQueries"); };
    } else {
        method = "POST";
        held = QStringLiteral("/opt/in/QueryResendDoc");
        // Only this holder goes through a dialog and ends with a message, so the handler and the
        // answer are set here alone.
        rig.dialogs().setDialogHandler(
            GuiSeed::fillAndClick({{"leWbregId", "TTN-0123456789"}}, "pbSend"));
        rig.dialogs().queueAnswer(QMessageBox::Ok);
        hold = [window] { trigger(window, "aWaybillQuery"); };
    }
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, held, 1));
    bool pressed = false;
    whenTrue(
        window,
        [&] {
            // Compares the path for equality. A match by beginning would not do, since the session
            // step waits for the path "/", with which every other path begins as well.
            for (const FakeUtm::Request &request : utm.requests()) {
                if (request.method == method && request.path == held)
                    return true;
            }
            return false;
        },
        [&] {
            // The click happens inside the wait of the holding exchange, so the refresh finds the
            // UTM busy.
            inbox->findChild<QToolButton *>("tbRefresh")->click();
            pressed = true;
        });
    // Returns when the holding exchange has ended. The fault and the callback must be armed before
    // it, and pressed then shows that the click fell into the wait.
    hold();
    QVERIFY(pressed);

    QVERIFY(waitFor([&] { return listed(QStringLiteral("НОВ-129")); }));
    // Exactly one more waybill: the delayed refresh must not store the same document twice.
    QCOMPARE(DbSql::count(QStringLiteral("docs")), docs + 1);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerWindows::tabClosedDuringAWaitOpensAgainFromTheMenu()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    trigger(window, "aUtmInboxQueries");
    QPointer<InboxQueriesForm> closed = tabOf<InboxQueriesForm>(window);
    QVERIFY(closed);

    // While the listing waits, the user closes the tab (its deletion is
    // held back until the listing returns) and chooses it again.
    rig.utm().addFault(FakeUtm::Fault::delay(1500, "/opt/out", 1));
    bool chosenAgain = false;
    QTimer::singleShot(0, closed, [&] {
        closed->parentWidget()->close();
        // Delivers the pending deletions in the middle of the wait on purpose: even then the old
        // tab has to survive, because the listing it asked for has not returned yet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        trigger(window, "aUtmInboxQueries");
        // Records whether the closed tab was still alive when the menu was used, so the case of an
        // old and a new tab side by side is known to have occurred.
        chosenAgain = bool(closed);
    });
    emit closed->needReload();
    QVERIFY(chosenAgain);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(!closed);
    // The old tab is gone at this point, so the tab found here is the one opened from the menu
    // during the wait.
    QVERIFY(tabOf<InboxQueriesForm>(window));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerWindows::folderTabShowsOnlyTheCurrentRowsDocument_data()
{
    QTest::addColumn<bool>("inbox");
    // How the user reaches the second row while the first one's document
    // is on its way, and what else they do meanwhile.
    QTest::addColumn<QString>("road");
    // Five ways for each of two folders, ten rows in all. The names are compared in the test;
    // "mouse" has no branch of its own and stands for the plain change of row.
    for (const char *road : {"mouse", "arrow key", "refresh", "other tab", "tab closed"}) {
        QTest::newRow(qPrintable(QStringLiteral("incoming, ") + road)) << true << QString(road);
        QTest::newRow(qPrintable(QStringLiteral("outgoing, ") + road)) << false << QString(road);
    }
}

// On a slow UTM the user moves to another row while the document of the
// first is on its way: the text beside a row is always that row's, the row
// current when the exchange is free is fetched, and Delete asks about the
// document shown and deletes it.
void TestFormControllerWindows::folderTabShowsOnlyTheCurrentRowsDocument()
{
    QFETCH(bool, inbox);
    QFETCH(QString, road);
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    FakeUtm &utm = rig.utm();
    const auto add = [&](const QByteArray &content) {
        return inbox ? utm.addIncoming(QStringLiteral("ReplyRests"), content)
                     : utm.addOutgoing(QStringLiteral("QueryRests"), content);
    };
    // The UTM may list documents of the start (the outgoing folder) first.
    const QString first = add("<first/>");
    const QString second = add("<second/>");
    // Maps each address to the document behind it, so that any text that appears can be checked
    // against the row it stands beside.
    const QHash<QString, QString> documents
        = {{first, QStringLiteral("<first/>")}, {second, QStringLiteral("<second/>")}};
    trigger(window, inbox ? "aUtmInboxQueries" : "aUtmOutboxQueries");
    QWidget *tab = inbox ? static_cast<QWidget *>(tabOf<InboxQueriesForm>(window))
                         : static_cast<QWidget *>(tabOf<OutboxQueriesForm>(window));
    QVERIFY(tab);
    auto *table = tab->findChild<QTableWidget *>(inbox ? "twInboxQueries" : "twOutboxQueries");
    auto *text = tab->findChild<QPlainTextEdit *>("teXml");
    const auto rowOf = [table](const QString &url) { return rowOfUrl(table, url); };
    QVERIFY(rowOf(first) >= 0 && rowOf(second) >= 0);
    // Gives an empty address when no row is current. The map has no entry for it, so any text
    // shown without a current row counts as misplaced.
    const auto currentUrl = [table] {
        return table->currentRow() < 0 ? QString() : table->item(table->currentRow(), 0)->text();
    };
    QStringList misplaced;
    // Checks the text at each change and not just at the end, so a wrong document that shows for a
    // moment is caught as well. Mismatches are collected in a list, because a failing check inside
    // the lambda would leave the lambda and not the test.
    connect(text, &QPlainTextEdit::textChanged, this, [&] {
        const QString shown = text->toPlainText();
        if (!shown.isEmpty() && shown != documents.value(currentUrl()))
            misplaced << shown + QStringLiteral(" beside ") + currentUrl();
    });
    utm.clearRequests();
    // Only the first document is slow. The fault is set by path, while the table holds full
    // addresses, hence the conversion through QUrl.
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QUrl(first).path(), 1));

    whenTrue(
        window, [&] { return utm.requestCount() >= 1; },
        [&] {
            // The key depends on the order of the rows: Down if the second document is listed
            // below the first, otherwise Up.
            if (road == QLatin1String("arrow key"))
                QTest::keyClick(table, rowOf(second) > rowOf(first) ? Qt::Key_Down : Qt::Key_Up);
            else
                table->setCurrentCell(rowOf(second), 0);
            // The two tabs name their refresh button differently. The click asks for a listing
            // while the document is still on its way, so the listing has to wait.
            if (road == QLatin1String("refresh"))
                tab->findChild<QToolButton *>(inbox ? "pbUpdate" : "pbRefresh")->click();
            if (road == QLatin1String("other tab"))
                trigger(window, inbox ? "aUtmOutboxQueries" : "aUtmInboxQueries");
            if (road == QLatin1String("tab closed")) {
                // The checks on this text end here, because the tab is about to be closed and its
                // table and text are no longer looked at.
                disconnect(text, &QPlainTextEdit::textChanged, this, nullptr);
                tab->parentWidget()->close();
            }
        });
    // Taken before the exchange starts, so that the deletion of the tab can be observed afterwards
    // without touching a pointer that may dangle.
    const QPointer<QWidget> open(tab);
    // Starts the slow fetch. The callback above acts inside this call, so the second row is
    // already current, or the tab closed, when the next line runs.
    table->setCurrentCell(rowOf(first), 0);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(QStringLiteral(", "))));
    if (road == QLatin1String("tab closed")) {
        // The tab goes once the exchange has ended; chosen again, it shows
        // no text until a row is chosen, and then that row's.
        QVERIFY(waitFor([&] {
            // Polling alone does not guarantee that a deletion requested at this depth is carried
            // out, so each round delivers the pending ones itself.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !open;
        }));
        trigger(window, inbox ? "aUtmInboxQueries" : "aUtmOutboxQueries");
        QWidget *again = inbox ? static_cast<QWidget *>(tabOf<InboxQueriesForm>(window))
                               : static_cast<QWidget *>(tabOf<OutboxQueriesForm>(window));
        QVERIFY(again);
        auto *againTable
            = again->findChild<QTableWidget *>(inbox ? "twInboxQueries" : "twOutboxQueries");
        auto *againText = again->findChild<QPlainTextEdit *>("teXml");
        QCOMPARE(againText->toPlainText(), QString());
        againTable->setCurrentCell(rowOfUrl(againTable, second), 0);
        QVERIFY(waitFor([&] { return againText->toPlainText() == QStringLiteral("<second/>"); }));
        QVERIFY(rig.dialogs().unexpected().isEmpty());
        return;
    }
    QVERIFY(waitFor([&] { return text->toPlainText() == QStringLiteral("<second/>"); }));
    // The move between rows must leave one row selected, so that Delete below concerns one
    // document.
    QCOMPARE(table->selectionModel()->selectedRows(0).size(), 1);
    QList<QString> fetched;
    int listings = 0;
    // Splits the reads into listings, whose path is the folder itself, and documents, whose path
    // goes on below the folder.
    for (const FakeUtm::Request &request : requestsTo(utm, "GET", "/opt/")) {
        if (request.path == QLatin1String("/opt/out") || request.path == QLatin1String("/opt/in"))
            ++listings;
        else
            fetched << request.path;
    }
    // Two fetches in this order: the slow one is not repeated, and the current row is fetched
    // once, even if a listing was made in between.
    QCOMPARE(fetched, QList<QString>({QUrl(first).path(), QUrl(second).path()}));
    // A listing asked meanwhile (the refresh, the other tab) went once the
    // first document's fetch had ended.
    QCOMPARE(listings,
             road == QLatin1String("refresh") || road == QLatin1String("other tab") ? 1 : 0);

    rig.dialogs().queueAnswer(QMessageBox::Yes);
    tab->findChild<QToolButton *>("pbDelete")->click();
    const QString question = rig.dialogs().last().text;
    // The question has to name the document shown. The first one's address must not occur in it,
    // although its fetch was the one that began last before the move.
    QVERIFY2(question.contains(second), qPrintable(question));
    QVERIFY2(!question.contains(first), qPrintable(question));
    const QList<FakeUtm::Request> deletes = requestsTo(utm, "DELETE", "/opt/");
    QCOMPARE(deletes.size(), 1);
    QCOMPARE(deletes.first().path, QUrl(second).path());
    // The deleted document's row has left the table, while the other row is still there.
    QCOMPARE(rowOf(second), -1);
    QVERIFY(rowOf(first) >= 0);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(QStringLiteral(", "))));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// A register sends its messages in a burst (the worker's thread queues them
// for the window): the register mode's log shows them in the order sent,
// whatever the main window does with each before it.
void TestFormControllerWindows::registerMessagesShowInTheOrderSent()
{
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    trigger(window, "aCrMode");
    QWidget *mode = windowsOf(window, "CrMode").value(0);
    QVERIFY(mode);
    auto *log = mode->findChild<QTextEdit *>(QStringLiteral("teLog"));
    QVERIFY(log);
    auto *threads = window->findChild<ServerThreadsController *>();
    QVERIFY(threads);
    const int burst = 20;
    QStringList sent;
    for (int i = 1; i <= burst; ++i)
        sent << QStringLiteral("Сообщение ККМ %1").arg(i);
    // Emitting from another thread makes Qt queue the signal for receivers living in the main
    // thread, as with a real register. The texts are captured by copy, so the worker does not
    // share the test's list.
    QScopedPointer<QThread> worker(QThread::create([threads, sent] {
        for (const QString &text : sent)
            emit threads->serviceMessage(ServiceMessage::crMessage(text));
    }));
    worker->start();
    // Blocks the main thread without handling events, so nothing is delivered until all twenty
    // messages have been emitted. That is what makes them arrive as one burst.
    QVERIFY(worker->wait(10000));

    const auto shown = [log] {
        QStringList texts;
        for (const QString &line : log->toPlainText().split(QLatin1Char('\n'))) {
            // Cuts off whatever the log puts before the message and passes over lines without the
            // marker, so the result can be compared directly with the texts sent.
            const int at = line.indexOf(QStringLiteral("Сообщение ККМ"));
            if (at >= 0)
                texts << line.mid(at);
        }
        return texts;
    };
    // Waits for the number first and compares the order afterwards, so a wrong order is reported
    // as such and not as a timeout.
    QTRY_COMPARE(shown().size(), burst);
    QCOMPARE(shown(), sent);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// A run died while the UTM held a cheque. The next start tells it before
// the register mode's window exists: the window shows it when the cashier
// opens it, later in that run or in a later run, and only once it has shown
// it does it count as told.
void TestFormControllerWindows::chequeLeftByADeadRunShowsInTheRegisterModeOpenedLater()
{
    const QString told = QStringLiteral("продажа могла быть зарегистрирована в ЕГАИС");
    const BillItem cheque = EgaisSamples::cheque();
    // Names the cheque by its number and its register, so that a message about some other cheque
    // would not satisfy the test.
    const QString named
        = QStringLiteral("Чек №%1 ККМ %2").arg(cheque.billNumber).arg(cheque.crNumber);
    GuiRig rig;
    QVERIFY(rig.showMainWindow());
    QString failure;
    // As the run that died left it, before its POST.
    QVERIFY2(DbBillsController().markPosting(cheque, failure), qPrintable(failure));
    // Opens the register mode and returns its log. If the window is missing, a fixed text is
    // returned instead, which the failing check then prints.
    const auto registerLog = [](TessarinMain *window) {
        trigger(window, "aCrMode");
        QWidget *mode = windowsOf(window, "CrMode").value(0);
        auto *log = mode ? mode->findChild<QTextEdit *>(QStringLiteral("teLog")) : nullptr;
        return log ? log->toPlainText() : QStringLiteral("no register mode");
    };
    // A run in which the cashier never opens the register mode.
    QVERIFY(rig.showMainWindow());
    // The next one: opened after the start.
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    // Lets the messages posted during the start be delivered while the register mode does not
    // exist yet. Opened earlier, the window could receive them directly, and the case under test
    // would not occur.
    QCoreApplication::processEvents();
    const QString shown = registerLog(window);
    QVERIFY2(shown.contains(told) && shown.contains(named), qPrintable(shown));
    // Shown once: told.
    window = rig.showMainWindow();
    QVERIFY(window);
    // One more start after the message was shown: the mark has been settled by the showing, so the
    // same text must not come again.
    const QString next = registerLog(window);
    QVERIFY2(!next.contains(told), qPrintable(next));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// A register asks the UTM through the proxy again for a cheque a dead run
// left posted and unanswered, while the register mode's window is not open:
// what is told of that repeat shows when the cashier opens it.
void TestFormControllerWindows::proxiedRepeatShowsInTheRegisterModeOpenedLater()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    // Listening on port 0 lets the system pick a free port. The probe then has to let go of it, so
    // that the proxy can listen there; the port and the proxy switch are set before the main
    // window starts.
    probe.close();
    GuiRig rig;
    rig.core().setIniValue(QStringLiteral("proxy/enabled"), true);
    rig.core().setIniValue(QStringLiteral("proxy/listen_port"), QString::number(port));
    const QByteArray xml = ProxyCheque::xml(9, 41);
    QXmlStreamReader reader(xml);
    // The cheque is read from the same XML that is posted later, so the mark in the database and
    // the request from the register concern one and the same cheque.
    const BillItem cheque = BillItem::fromXml(reader);
    const QString named
        = QStringLiteral("Чек №%1 ККМ %2").arg(cheque.billNumber).arg(cheque.crNumber);
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    QString failure;
    // As the run that died left it, before its POST.
    QVERIFY2(DbBillsController().markPosting(cheque, failure), qPrintable(failure));
    QSignalSpy told(core, &TessarinCore::serviceMessage);
    // Looks through all messages so far for one that names this cheque and says that it was
    // repeated. It is a function because it is polled until the message has come.
    const auto toldRepeat = [&told, &named] {
        for (const QList<QVariant> &args : qAsConst(told)) {
            const QString text = args.at(0).value<ServiceMessage>().message;
            if (text.contains(named) && text.contains(QStringLiteral("повторно")))
                return true;
        }
        return false;
    };
    QTcpSocket cr;
    QByteArray answer;
    // The answer may arrive in several pieces, so they are joined until isWholeAnswer() finds it
    // complete.
    connect(&cr, &QTcpSocket::readyRead, [&] { answer += cr.readAll(); });
    cr.connectToHost(QHostAddress::LocalHost, port);
    // Succeeds although the proxy runs in this same thread: the system completes the connection
    // for a listening socket on its own. The answer further down does need the event loop, which
    // the polling macro keeps running.
    QVERIFY(cr.waitForConnected(10000));
    cr.write(ProxyCheque::post(xml));
    QTRY_VERIFY_WITH_TIMEOUT(ProxyCheque::isWholeAnswer(answer), 20000);
    // Makes sure that the message was sent before the register mode is opened, so its later
    // appearance in the log shows that it was kept.
    QTRY_VERIFY(toldRepeat());

    trigger(window, "aCrMode");
    QWidget *mode = windowsOf(window, "CrMode").value(0);
    QVERIFY(mode);
    auto *log = mode->findChild<QTextEdit *>(QStringLiteral("teLog"));
    QVERIFY(log);
    const QString shown = log->toPlainText();
    QVERIFY2(shown.contains(named) && shown.contains(QStringLiteral("повторно")),
             qPrintable(shown));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// An update is found while an exchange waits for the UTM: its question
// waits until the UTM is free, and a register's cheque that comes while the
// question waits for the user is answered meanwhile.
void TestFormControllerWindows::updateOfferWaitsUntilTheUtmIsFree()
{
    QTemporaryDir cache;
    // The update is placed in the cache before the main window starts, and the test goes no
    // further if that fails.
    QVERIFY(FakeUpdateServer::cacheNewerUpdate(cache.path()));
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    // Counts the answers given to registers; both the handler and the final checks read it.
    QSignalSpy answers(window->findChild<ServerThreadsController *>(),
                       &ServerThreadsController::closeBill);
    FakeUtm &utm = rig.utm();
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/in", 1));

    bool asked = false;
    bool busyWhenAsked = true;
    int answeredWhileAsking = -1;
    // Runs while the question is open. It notes whether the UTM is busy, sends a cheque and waits
    // up to 3000 ms for its answer before it returns No. Boxes with another title simply get Ok.
    rig.dialogs().setMessageHandler([&](const AutoAnswerDialogs::Request &request) {
        if (request.title != QStringLiteral("Доступно обновление"))
            return int(QMessageBox::Ok);
        asked = true;
        busyWhenAsked = core->utmController()->isBusy();
        QMetaObject::invokeMethod(core, "closeBillRequest",
                                  Q_ARG(BillItem, EgaisSamples::cheque()));
        waitFor([&answers] { return answers.count() > 0; }, 3000);
        answeredWhileAsking = answers.count();
        return int(QMessageBox::No);
    });
    bool found = false;
    whenTrue(
        window, [&] { return utm.requestCount() >= 1; },
        [&] {
            found = true;
            // Reports the update in the middle of the slow folder listing. The question must not
            // open here but after the listing has ended.
            QVERIFY(QMetaObject::invokeMethod(window, "updatesLoaded"));
        });
    // Starts the slow listing and returns when it has ended; the callback above has to be armed
    // before it.
    trigger(window, "aUtmOutboxQueries");

    QVERIFY(found);
    QTRY_VERIFY(asked);
    // The handler refers to local variables of this test, so it is taken off before they go out of
    // scope.
    rig.dialogs().setMessageHandler({});
    QVERIFY2(!busyWhenAsked, "the question opened while the UTM was busy");
    QCOMPARE(answeredWhileAsking, 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
    // The question was answered with No, so no installer may be noted for later.
    QVERIFY(Settings::installerPath().isEmpty());
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// The update's download fails (its server drops the link) while a
// register's cheque waits for the UTM: the failure's box waits until the UTM
// is free, and the cheque is answered before it opens.
void TestFormControllerWindows::downloadFailureWaitsUntilTheUtmIsFree()
{
    QTcpServer updates;
    QVERIFY(updates.listen(QHostAddress::LocalHost));
    QTemporaryDir cache;
    // The server has to be listening before this point, because its port goes into the address
    // stored with the update.
    QVERIFY(FakeUpdateServer::cacheNewerUpdate(
        cache.path(), QStringLiteral("https://127.0.0.1:%1/setup.sh").arg(updates.serverPort())));
    GuiRig rig;
    TessarinMain *window = rig.showMainWindow();
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    QSignalSpy answers(window->findChild<ServerThreadsController *>(),
                       &ServerThreadsController::closeBill);
    FakeUtm &utm = rig.utm();
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/xml"), 1));

    // The download's link is held until a register's cheque waits for the
    // UTM, then cut.
    connect(&updates, &QTcpServer::newConnection, &updates, [&] {
        QTcpSocket *link = updates.nextPendingConnection();
        if (!link)
            return;
        // Queued, so that this handler finishes first. Called directly, the cheque's exchange
        // would run to its end inside this line, and the condition below would be armed too late
        // to cut the link during it.
        QMetaObject::invokeMethod(core, "closeBillRequest", Qt::QueuedConnection,
                                  Q_ARG(BillItem, EgaisSamples::cheque()));
        // Cuts the download's connection once the cheque has reached the UTM, so the download
        // fails exactly while the UTM is occupied.
        whenTrue(
            link, [&utm] { return utm.requestCount() >= 1; }, [link] { link->abort(); });
    });
    bool warned = false;
    bool busyWhenWarned = true;
    int answeredWhenWarned = -1;
    // Accepts the offered update with Yes, which starts the download. When the error box opens, it
    // notes whether the UTM is busy and how many cheques have been answered by then.
    rig.dialogs().setMessageHandler([&](const AutoAnswerDialogs::Request &request) {
        if (request.title == QStringLiteral("Доступно обновление"))
            return int(QMessageBox::Yes);
        if (request.title == QStringLiteral("Ошибка обновления")) {
            warned = true;
            busyWhenWarned = core->utmController()->isBusy();
            answeredWhenWarned = answers.count();
        }
        return int(QMessageBox::Ok);
    });
    // Runs the dialog for real instead of answering it at once: its event loop has to go on so
    // that the connection, the cheque and the failure can happen while it is open.
    rig.dialogs().setDialogHandler([](QObject *dialog) {
        auto *widget = qobject_cast<QDialog *>(dialog);
        return widget ? widget->exec() : int(QDialog::Rejected);
    });
    QVERIFY(QMetaObject::invokeMethod(window, "updatesLoaded"));

    QTRY_VERIFY(warned);
    rig.dialogs().setMessageHandler({});
    rig.dialogs().setDialogHandler({});
    QVERIFY2(!busyWhenWarned, "the download's failure opened while the UTM was busy");
    // Counted at the moment the box opened and not at the end, so this proves the order: first the
    // answer to the register, then the failure.
    QCOMPARE(answeredWhenWarned, 1);
    QCOMPARE(answers.at(0).at(0).value<quint8>(), quint8(1));
    QVERIFY(Settings::installerPath().isEmpty());
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerWindows::versionsNotToldApartComeInOneByOne_data()
{
    // What the user does, in order: "reload" (F5 in the waybill tab),
    // "delete <kind>" in the incoming folder tab, with the rows of that kind
    // chosen ("waybills", "form Bs", or "waybill 2": the first listed of
    // version 2), "ask <n>" ("Запрос накладной" with version n's WBRegId,
    // which EGAIS answers by listing that version and its form B again).
    QTest::addColumn<QStringList>("steps");

    // Clears both kinds of document out of the UTM and then brings the versions back singly. With
    // one waybill and one form B in the folder at a time, nothing is left that could be confused.
    const QStringList road{"delete waybills", "delete form Bs", "ask 1",
                           "reload",          "ask 2",          "reload"};
    QTest::newRow("the road back") << QStringList{"reload"} + road;
    QTest::newRow("the newer asked for first") << QStringList{
        "reload", "delete waybills", "delete form Bs", "ask 2", "reload", "ask 1", "reload"};
    // Asked again with the versions still listed, then one version taken
    // out: the copies of the other must not share its form B.
    QTest::newRow("asked again, then a version taken out, then the road back")
        << QStringList{"reload", "ask 1", "reload", "delete waybill 2", "reload"} + road;
}

// A supplier's corrected waybill that its form B does not tell from the
// first one (the same Identity and lines, another quantity) stays in the
// UTM; the road back the README gives brings each version in with its own
// lines, and no step on the way gives a version another's.
void TestFormControllerWindows::versionsNotToldApartComeInOneByOne()
{
    QFETCH(QStringList, steps);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    FakeUtm &utm = rig.utm();
    auto *inbox = tabOf<InboxForm>(window);
    QVERIFY(inbox);
    const QString fsrar = QString::fromLatin1(CoreRig::FsrarId);
    const QString number = QStringLiteral("КОР-1");
    // Gives TTN-0000007771 for version 1 and TTN-0000007772 for version 2. All share one
    // beginning, which the SQL conditions below use to leave the seeded waybills out.
    const auto regId = [](int n) { return QStringLiteral("TTN-000000777%1").arg(n); };
    // Version 2 has two bottles of the first line where version 1 has three.
    const auto addVersion = [&](int n) {
        // Both versions start from the same sample and carry the same number, so the quantity is
        // all that sets the waybills apart. The registration id stands in the form B that is added
        // right after each.
        QByteArray waybill = InboxSamples::waybillV3(number, fsrar);
        if (n == 2)
            waybill.replace("<wb:Quantity>3</wb:Quantity>", "<wb:Quantity>2</wb:Quantity>");
        const QString url = utm.addIncoming(QStringLiteral("WayBill_v3"), waybill);
        utm.addIncoming(QStringLiteral("FORM2REGINFO"),
                        InboxSamples::formBV2(InboxSamples::formBOfV3(number, regId(n), fsrar)));
        return url;
    };
    // Adds version 1 before version 2 and keeps the address of the second waybill alone. Later
    // copies of version 2 get their own addresses, so "delete waybill 2" concerns this first one.
    const QString firstOfVersion2 = [&] {
        addVersion(1);
        return addVersion(2);
    }();
    // What may be stored: the registration id, a blank and the quantity of the line with identity
    // 1, here "TTN-0000007771 3" and "TTN-0000007772 2". The query below builds its rows in the
    // same form.
    const QStringList own{regId(1) + " 3", regId(2) + " 2"};
    const auto stored = [] {
        return DbSql::rows(QStringLiteral(
            "select d.wbr_id || ' ' || p.qty from docs as d inner join doc_positions as p on "
            "p.id_doc = d.id and p.identity = '1' where d.wbr_id like 'TTN-000000777%' order by "
            "d.wbr_id"));
    };
    const auto listedOfType = [&](const QString &type) {
        QStringList urls;
        for (const QString &url : utm.incomingUrls()) {
            // The type is matched with the slashes around it, so it has to be a whole segment of
            // the address and not part of a longer name.
            if (url.contains(QStringLiteral("/") + type + QStringLiteral("/")))
                urls << url;
        }
        return urls;
    };

    for (const QString &step : steps) {
        if (step == QLatin1String("reload")) {
            inbox->findChild<QToolButton *>("tbRefresh")->click();
        } else if (step.startsWith(QLatin1String("delete "))) {
            // Skips the seven characters of "delete " and leaves the kind: "delete form Bs" gives
            // "form Bs". A kind other than "waybill 2" and "waybills" is taken as form Bs.
            const QString what = step.mid(7);
            const QStringList urls = what == QLatin1String("waybill 2")
                ? QStringList{firstOfVersion2}
                : listedOfType(what == QLatin1String("waybills") ? QStringLiteral("WayBill_v3")
                                                                 : QStringLiteral("FORM2REGINFO"));
            // Lists the folder again even if the tab is already open, so the rows include what
            // earlier steps have added to the UTM.
            trigger(window, "aUtmInboxQueries");
            auto *tab = tabOf<InboxQueriesForm>(window);
            QVERIFY(tab);
            auto *table = tab->findChild<QTableWidget *>("twInboxQueries");
            table->clearSelection();
            for (const QString &url : urls) {
                const int row = rowOfUrl(table, url);
                QVERIFY2(row >= 0, qPrintable(url));
                // Adds each row to the selection, where an ordinary choice of a row could replace
                // the one before it. One click on Delete then concerns all of them under a single
                // question.
                table->selectionModel()->select(table->model()->index(row, 0),
                                                QItemSelectionModel::Select
                                                    | QItemSelectionModel::Rows);
            }
            rig.dialogs().queueAnswer(QMessageBox::Yes);
            tab->findChild<QToolButton *>("pbDelete")->click();
            for (const QString &url : urls)
                QVERIFY2(!utm.hasDocument(url), qPrintable(url));
        } else if (step.startsWith(QLatin1String("ask "))) {
            // Skips the four characters of "ask " to get the version: "ask 2" gives 2.
            const int n = step.mid(4).toInt();
            utm.clearRequests();
            rig.dialogs().setDialogHandler(
                GuiSeed::fillAndClick({{"leWbregId", regId(n)}}, "pbSend"));
            rig.dialogs().queueAnswer(QMessageBox::Ok);
            trigger(window, "aWaybillQuery");
            QCOMPARE(requestsTo(utm, "POST", "/opt/in/QueryResendDoc").size(), 1);
            // Plays the part of EGAIS: once the query has been posted, the version and its form B
            // are listed again as new documents. They are taken in by the next "reload" step.
            addVersion(n);
        } else {
            // A misspelt step stops the test instead of being passed over in silence.
            QFAIL(qPrintable(step));
        }
        // No step gives a version another's lines.
        for (const QString &row : stored())
            QVERIFY2(own.contains(row), qPrintable(step + QStringLiteral(": ") + row));
    }
    // At the end both versions are stored, each once and with its own quantity. The query sorts by
    // registration id, so the order is the same whichever version came in first.
    QCOMPARE(stored(), own);
    // Follows the link from a replaced waybill to its successor. A single row is expected, from
    // version 1 to version 2, even when version 2 was asked for first.
    QCOMPARE(DbSql::rows(QStringLiteral(
                 "select o.wbr_id || '>' || n.wbr_id from docs as o inner join docs as n on "
                 "n.id = o.id_new_doc where o.wbr_id like 'TTN-000000777%'")),
             QStringList{regId(1) + ">" + regId(2)});
    // Nothing is left in the incoming folder: the waybills and form Bs that were taken in have
    // been removed from the UTM.
    QCOMPARE(utm.incomingUrls(), QStringList());
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestFormControllerWindows)
#include "tst_formcontrollerwindows.moc"
