#include "commands/extcommand.h"
#include "controllers/utmcontroller.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbconnector.h"
#include "db/dbpersonscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/gui/cellediting.h"
#include "fixtures/gui/documentarea.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/gui/stockview.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/waitfor.h"
#include "forms/actstablemodel.h"
#include "forms/creatediffdialog.h"
#include "forms/createwaybillform.h"
#include "forms/editact.h"
#include "forms/editactwriteoff.h"
#include "forms/inboxform.h"
#include "forms/showacts.h"
#include "forms/storeform.h"
#include "forms/waybillstablemodel.h"
#include "main/mainformcontroller.h"
#include "main/tessarinmain.h"
#include "records/billitem.h"
#include "settings/settings.h"

#include <QAbstractItemView>
#include <QAction>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>

// What the form controller does with the documents when a work window asks:
// acts on received waybills and repeal requests, saving and sending waybills
// and acts, deleting, and the stock and mark queries, against the fake UTM
// and the seeded database.
class TestFormControllerDocuments : public QObject
{
    Q_OBJECT

private slots:
    void commitAndRepealNeedAWaybill();
    void commitStoresAndSendsOnlyAnAcceptedAct_data();
    void commitStoresAndSendsOnlyAnAcceptedAct();
    void actNumbersAndRepealNumbersCountApart();
    void repealOfAnUnregisteredWaybillPostsNothing();
    void sendingAWaybillSendsOnlyWhatWasSaved_data();
    void sendingAWaybillSendsOnlyWhatWasSaved();
    void sendingAnActSendsOnlyWhatWasSaved();
    void closedEditorsSave();
    void exitKeepsEveryOpenEditorsWork();
    void oneEditorPerDocument_data();
    void oneEditorPerDocument();
    void staleWaybillIsNeverSaved_data();
    void staleWaybillIsNeverSaved();
    void staleActIsNeverSaved_data();
    void staleActIsNeverSaved();
    void sentWaybillIsNotOfferedForEditing();
    void deletingADraftClosesItsEditor_data();
    void deletingADraftClosesItsEditor();
    void editorClosedDuringARequestOpensAgainWithItsEdits_data();
    void editorClosedDuringARequestOpensAgainWithItsEdits();
    void editsDuringThePostAreNotTaken_data();
    void editsDuringThePostAreNotTaken();
    void documentBeingPostedIsNotDeleted_data();
    void documentBeingPostedIsNotDeleted();
    void serversRepealGoingIsNeitherDeletedNorSentAgain_data();
    void serversRepealGoingIsNeitherDeletedNorSentAgain();
    void documentTheUtmTookIsNeverDeleted_data();
    void documentTheUtmTookIsNeverDeleted();
    void unconfirmedDocumentHasARoadBack_data();
    void unconfirmedDocumentHasARoadBack();
    void postUnderWayIsNotShownUnconfirmed_data();
    void postUnderWayIsNotShownUnconfirmed();
    void actsListFollowsTheActThroughItsSend_data();
    void actsListFollowsTheActThroughItsSend();
    void sentActIsNotDeletedFromAStaleActsList();
    void deletingAnActRefreshesTheActsTab_data();
    void deletingAnActRefreshesTheActsTab();
    void stockQueryConfirmsOnlyWhatWasSent();
    void failedMarksQueryIsReported();
    void failedSaveDuringAFailingSessionIsTold();
    void failingDeletionAndFailingSessionAreBothTold_data();
    void failingDeletionAndFailingSessionAreBothTold();
    void closedWorkGateIsTold_data();
    void closedWorkGateIsTold();
    void chequeGoesWithinTheWaybillListReload();
};

namespace {

const char *const Core = "Ядро";

MainFormController *controllerOf(TessarinMain *window)
{
    return window->findChild<MainFormController *>();
}

int posts(const FakeUtm &utm, const QString &pathPrefix = QStringLiteral("/opt/in/"))
{
    return DocumentArea::requestsTo(utm, "POST", pathPrefix).size();
}

int dialogRuns(const AutoAnswerDialogs &dialogs)
{
    int count = 0;
    const QList<AutoAnswerDialogs::Request> requests = dialogs.requests();
    for (const AutoAnswerDialogs::Request &request : requests)
        count += request.kind == AutoAnswerDialogs::DialogRequest ? 1 : 0;
    return count;
}

void verifyQuestion(const AutoAnswerDialogs::Request &question, const QString &title,
                    const QString &text)
{
    QCOMPARE(question.title, title);
    QCOMPARE(question.text, text);
    QCOMPARE(int(question.buttons), int(DialogSeam::Yes | DialogSeam::No));
    QCOMPARE(question.defaultButton, DialogSeam::NoButton);
    QCOMPARE(question.parent, nullptr);
}

// What a stale editor could overwrite in the stored waybill: the header's
// states, number and consignee, and its lines.
QStringList storedWaybill(int id)
{
    QStringList row = DbSql::rows(
        QStringLiteral("select number || '|' || srv_state || '|' || utm_state || '|' || "
                       "id_consignee from docs where id = %1")
            .arg(id));
    row << DbSql::rows(
        QStringLiteral("select id || '|' || qty from doc_positions where id_doc = %1 order by id")
            .arg(id));
    return row;
}

// The waybill with that id, given one of the seeded lines, numbered and
// addressed, ready to go.
WaybillItem sendableWaybill(int id)
{
    DbWaybillsController waybills;
    WaybillItem waybill = waybills.loadWaybill(id);
    waybill.number = QStringLiteral("Р-101-2");
    waybill.consignee = DbPersonsController().loadPerson(GuiSeed::SecondSupplier);
    WaybillPositionItem line = waybills.loadPosition(GuiSeed::PackedLine);
    line.id = -1;
    // Its batch is not in stock: none of the marks it came with may go.
    line.marks.clear();
    waybill.positions = {line};
    return waybill;
}

WaybillItem sendableDraft()
{
    return sendableWaybill(GuiSeed::DraftOutgoing);
}

// The row of the waybill list that shows that waybill, as the list has it.
QSqlRecord listedWaybill(InboxForm *inbox, int id, QModelIndex *shown = nullptr)
{
    auto *view = namedChild<QTableView>(inbox, "tvInbox");
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
    auto *list = proxy ? qobject_cast<QSqlQueryModel *>(proxy->sourceModel()) : nullptr;
    if (!list)
        return QSqlRecord();
    for (int row = 0; row < list->rowCount(); ++row) {
        const QSqlRecord record = list->record(row);
        if (record.value(QStringLiteral("doc_id")).toInt() != id)
            continue;
        if (shown)
            *shown = proxy->mapFromSource(list->index(row, 0));
        return record;
    }
    return QSqlRecord();
}

const QString WaybillPosts = QStringLiteral("/opt/in/WayBill_v");
const QString WriteOffPosts = QStringLiteral("/opt/in/ActWriteOff");

// How a stale copy of a document comes to be written: its editor closes,
// a controller saves it straight through the database layer, or its editor
// sends it while the other editor's post is on its way.
enum StaleRoad { StaleEditorCloses, DatabaseLayer, StaleEditorSendsDuringThePost };

void addStaleRoads()
{
    QTest::addColumn<int>("road");
    QTest::newRow("queued: the stale editor closes") << int(StaleEditorCloses);
    QTest::newRow("queued: saved through the database layer") << int(DatabaseLayer);
    QTest::newRow("being sent: the stale editor sends") << int(StaleEditorSendsDuringThePost);
}

// The boxes that told the user a document's changes were not saved.
int refusalsShown(const AutoAnswerDialogs &dialogs)
{
    int count = 0;
    const QStringList texts = DocumentArea::boxTexts(dialogs);
    for (const QString &text : texts)
        count += text.endsWith(QStringLiteral(" в УТМ, изменения не сохранены")) ? 1 : 0;
    return count;
}

// Editor B, opened on the document before editor A sent it. The controller
// keeps one editor per document, so B stands in for an editor that came
// another way: made over the copy it held, its requests connected as the
// controller connects an editor's.
template<typename Editor>
std::unique_ptr<Editor> staleEditor(MainFormController *controller, Editor *made,
                                    const char *sendSignal, const char *sendSlot,
                                    const char *saveSignal, const char *saveSlot)
{
    std::unique_ptr<Editor> editor(made);
    QObject::connect(editor.get(), sendSignal, controller, sendSlot);
    QObject::connect(editor.get(), saveSignal, controller, saveSlot);
    return editor;
}

std::unique_ptr<CreateWaybillForm> staleWaybillEditor(MainFormController *controller,
                                                      const WaybillItem &copy)
{
    return staleEditor<CreateWaybillForm>(
        controller, new CreateWaybillForm(&copy), SIGNAL(needSendWaybill(WaybillItem)),
        SLOT(needSendWaybill(WaybillItem)), SIGNAL(needSaveWaybill(WaybillItem, bool)),
        SLOT(needSaveWaybill(WaybillItem, bool)));
}

std::unique_ptr<EditActWriteOff> staleActEditor(MainFormController *controller, const ActItem &copy)
{
    return staleEditor<EditActWriteOff>(controller, new EditActWriteOff(copy),
                                        SIGNAL(needSendAct(ActItem)), SLOT(needSendAct(ActItem)),
                                        SIGNAL(needSaveAct(ActItem, bool)),
                                        SLOT(needSaveAct(ActItem, bool)));
}

// Editor A's send button clicked while another UTM exchange waits (the
// waybill list's reload of the UTM inbox): the core queues the document.
bool sendDuringAnotherExchange(GuiRig &rig, TessarinMain *window, QPushButton *send)
{
    FakeUtm &utm = rig.utm();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/out", 1));
    auto sent = std::make_shared<bool>(false);
    whenTrue(
        window, [&utm] { return !DocumentArea::requestsTo(utm, "GET", "/opt/out").isEmpty(); },
        [send, sent] {
            send->click();
            *sent = true;
        });
    emit DocumentArea::tabOf<InboxForm>(window)->needReload();
    return *sent;
}

// What the core's timer runs: among the rest, the sending of one queued act
// and one queued waybill.
bool runUtmSession(TessarinMain *window)
{
    return QMetaObject::invokeMethod(window->findChild<TessarinCore *>(), "utmSession");
}

// Editor A sends along the road while B's copy is written: during A's
// post (B sends), or once A's document is queued behind another exchange
// (B closes, or the database layer saves B's copy), after which the next
// UTM session sends what is queued. The stored rows never change for B.
void sendBesideAStaleCopy(GuiRig &rig, TessarinMain *window, int road, QPushButton *sendA,
                          const QString &postPath, const QString &queuedPrefix,
                          const std::function<void()> &writeStaleCopy,
                          const std::function<QStringList()> &storedRows)
{
    FakeUtm &utm = rig.utm();
    if (road == StaleEditorSendsDuringThePost) {
        utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, postPath, 1));
        auto asked = std::make_shared<bool>(false);
        whenTrue(
            window, [&utm, postPath] { return posts(utm, postPath) >= 1; },
            [writeStaleCopy, asked] {
                writeStaleCopy();
                *asked = true;
            });
        sendA->click();
        QVERIFY(*asked);
        return;
    }
    QVERIFY(sendDuringAnotherExchange(rig, window, sendA));
    // A has turned read-only; its document waits as A left it.
    QVERIFY(!sendA->isEnabled());
    const QStringList queued = storedRows();
    QVERIFY2(queued.first().startsWith(queuedPrefix), qPrintable(queued.first()));
    writeStaleCopy();
    QCOMPARE(storedRows(), queued);
    QVERIFY(runUtmSession(window));
}

// The boxes that told the user something with that text.
int boxesTelling(const AutoAnswerDialogs &dialogs, const QString &text)
{
    int count = 0;
    const QStringList boxes = DocumentArea::boxTexts(dialogs);
    for (const QString &box : boxes)
        count += box.contains(text) ? 1 : 0;
    return count;
}

// Makes the act the current row of the acts list, as a click does.
void selectAct(ShowActs *list, int id)
{
    auto *view = namedChild<QTableView>(list, "tvActs");
    const QAbstractItemModel *listed = view->model();
    for (int row = 0; row < listed->rowCount(); ++row) {
        if (listed->index(row, 0).data().toInt() == id)
            view->setCurrentIndex(listed->index(row, 1));
    }
}

// Opens the acts list on the seeded write-off draft: the delete action it
// offers for it (null when it offers none).
QAction *actsListOnTheDraft(TessarinMain *window)
{
    window->findChild<QAction *>(QStringLiteral("aShowActs"))->trigger();
    auto *acts = DocumentArea::tabOf<ShowActs>(window);
    if (!acts)
        return nullptr;
    selectAct(acts, GuiSeed::WriteOffAct);
    auto *deleteAct = namedChild<QAction>(acts, "aDelAct");
    return deleteAct && deleteAct->isEnabled() ? deleteAct : nullptr;
}

// Opens the newest document of its kind in its editor, ready to go: a new
// outgoing waybill, or the seeded write-off act, numbered. Its id (-1 when
// the waybill cannot be made), and in *send the editor's send button.
int openNewestToSend(TessarinMain *window, bool waybill, QPushButton **send)
{
    if (waybill) {
        DbWaybillsController waybills;
        const int id = waybills.createWaybill(nullptr);
        if (id <= 0 || !waybills.saveWaybill(sendableWaybill(id)))
            return -1;
        controllerOf(window)->showCreateWaybillForm(id);
        *send = namedChild<QPushButton>(DocumentArea::tabOf<CreateWaybillForm>(window), "pbSend");
        return id;
    }
    controllerOf(window)->showEditActWriteOff(GuiSeed::WriteOffAct);
    auto *editor = DocumentArea::tabOf<EditActWriteOff>(window);
    namedChild<QLineEdit>(editor, "leActNo")->setText(QStringLiteral("A-207"));
    *send = namedChild<QPushButton>(editor, "pbSend");
    return GuiSeed::WriteOffAct;
}

// A write-off act made on the maker's server (number С-901) arrives: the
// core stores it and posts it to the UTM at once.
bool serverActArrives(TessarinMain *window)
{
    ActItem act;
    act.fromVariantMap(QVariantMap{{"id", 901},
                                   {"objVersion", 9010},
                                   {"status", int(ServerSyncedItem::ServerDocToSend)},
                                   {"typeId", int(ActItem::WriteOff)},
                                   {"actNumber", QStringLiteral("С-901")},
                                   {"actDate", "2024-03-01"}});
    // A write-off goes only with lines.
    act.positions = EgaisSamples::stockAct(ActItem::WriteOff).positions;
    return QMetaObject::invokeMethod(window->findChild<TessarinCore *>(), "actLoaded",
                                     Q_ARG(ActItem, act));
}

int lastId(const QString &table)
{
    return DbSql::value(QStringLiteral("select max(id) from %1").arg(table)).toInt();
}

} // namespace

using namespace DocumentArea;

void TestFormControllerDocuments::commitAndRepealNeedAWaybill()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *inbox = tabOf<InboxForm>(window);
    const int acts = DbSql::count(QStringLiteral("acts"));
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    emit inbox->needCommitWaybill(-1, Confirmation);
    emit inbox->needCreateRepeal(-1);
    const QString chooseOne = QString::fromUtf8(Core) + QStringLiteral("|Выберите накладную");
    QCOMPARE(boxTexts(rig.dialogs()), (QStringList{chooseOne, chooseOne}));
    QCOMPARE(dialogRuns(rig.dialogs()), 0);
    QCOMPARE(DbSql::count(QStringLiteral("acts")), acts);
}

void TestFormControllerDocuments::commitStoresAndSendsOnlyAnAcceptedAct_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("stored");
    QTest::newRow("confirmation") << int(Confirmation) << "pbSend" << 1;
    QTest::newRow("rejection") << int(Rejection) << "pbSend" << 1;
    QTest::newRow("differences sent") << int(Differences) << "pbSend" << 1;
    QTest::newRow("differences cancelled") << int(Differences) << "pbCancel" << 0;
    // The database controller reports the failed insert; nothing is sent.
    QTest::newRow("insert fails") << int(Confirmation) << "pbSend" << -1;
}

void TestFormControllerDocuments::commitStoresAndSendsOnlyAnAcceptedAct()
{
    QFETCH(int, kind);
    QFETCH(QString, button);
    QFETCH(int, stored);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    QString dialogClass;
    const auto click = GuiSeed::fillAndClick(GuiSeed::Fields(), button);
    rig.dialogs().setDialogHandler([&](QObject *dialog) {
        dialogClass = QString::fromLatin1(dialog->metaObject()->className());
        return click(dialog);
    });
    // The core's word on the sent act.
    if (stored > 0)
        rig.dialogs().queueAnswer(QMessageBox::Ok);
    std::unique_ptr<InjectedFailure> failure;
    if (stored < 0) {
        failure.reset(new InjectedFailure(QStringLiteral("acts"), QStringLiteral("insert"), 1));
        QVERIFY(failure->isValid());
        stored = 0;
    }
    const QString ofWaybill
        = QStringLiteral("id_doc = %1 and id_type = %2").arg(int(GuiSeed::NewWithLines)).arg(kind);
    rig.utm().clearRequests();

    emit tabOf<InboxForm>(window)->needCommitWaybill(GuiSeed::NewWithLines,
                                                     WaybillConfirmAct(kind));
    QCOMPARE(dialogClass, QStringLiteral("CreateDiffDialog"));
    QCOMPARE(DbSql::count(QStringLiteral("acts"), ofWaybill), stored);
    QCOMPARE(posts(rig.utm(), QStringLiteral("/opt/in/WayBillAct")), stored);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::actNumbersAndRepealNumbersCountApart()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    QStringList proposedRepeals;
    const auto send = GuiSeed::fillAndClick(GuiSeed::Fields(), QStringLiteral("pbSend"));
    rig.dialogs().setDialogHandler([&](QObject *dialog) {
        if (auto *number = dialog->findChild<QLineEdit *>(QStringLiteral("leActNum")))
            proposedRepeals << number->text();
        return send(dialog);
    });
    for (int i = 0; i < 4; ++i)
        rig.dialogs().queueAnswer(QMessageBox::Ok);
    const int nextAct = DbSql::value(QStringLiteral("select max(cast(act_num as integer)) from "
                                                    "acts where id_type <> 10"))
                            .toInt()
        + 1;
    const int nextRepeal = DbSql::value(QStringLiteral("select max(cast(act_num as integer)) "
                                                       "from acts where id_type = 10"))
                               .toInt()
        + 1;
    auto *inbox = tabOf<InboxForm>(window);

    emit inbox->needCommitWaybill(GuiSeed::NewWithLines, Confirmation);
    emit inbox->needCreateRepeal(GuiSeed::NewWithLines);
    emit inbox->needCommitWaybill(GuiSeed::NewerVersion, Rejection);
    emit inbox->needCreateRepeal(GuiSeed::NewerVersion);

    QCOMPARE(DbSql::rows(QStringLiteral("select act_num from acts where id_type <> 10 and id_doc "
                                        "in (103, 110) order by id")),
             (QStringList{QString::number(nextAct), QString::number(nextAct + 1)}));
    QCOMPARE(proposedRepeals,
             (QStringList{QString::number(nextRepeal), QString::number(nextRepeal + 1)}));
    QCOMPARE(DbSql::rows(QStringLiteral("select act_num from acts where id_type = 10 and id_doc "
                                        "in (103, 110) order by id")),
             proposedRepeals);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::repealOfAnUnregisteredWaybillPostsNothing()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    rig.dialogs().setDialogHandler(
        GuiSeed::fillAndClick(GuiSeed::Fields(), QStringLiteral("pbSend")));
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    rig.utm().clearRequests();
    emit tabOf<InboxForm>(window)->needCreateRepeal(GuiSeed::DraftOutgoing);
    QCOMPARE(posts(rig.utm()), 0);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::sendingAWaybillSendsOnlyWhatWasSaved_data()
{
    QTest::addColumn<bool>("utmRefuses");
    QTest::addColumn<bool>("saveFails");
    QTest::addColumn<int>("posted");
    QTest::addColumn<int>("srvState");
    // The server state the waybill had before; -1: the seed's.
    QTest::addColumn<int>("srvStateBefore");
    QTest::newRow("sent") << false << false << 1 << 99 << -1;
    QTest::newRow("UTM refuses: still not ready for the server") << true << false << 0 << 99 << -1;
    QTest::newRow("save fails: nothing goes") << false << true << 0 << 100 << -1;
    // A waybill of the maker's server whose post the UTM refused before
    // stays the server's, which hears the outcome.
    QTest::newRow("the server's, refused before: sent") << false << false << 1 << 15 << 12;
    QTest::newRow("the server's, UTM refuses: keeps its state") << true << false << 0 << 12 << 12;
}

void TestFormControllerDocuments::sendingAWaybillSendsOnlyWhatWasSaved()
{
    QFETCH(bool, utmRefuses);
    QFETCH(bool, saveFails);
    QFETCH(int, posted);
    QFETCH(int, srvState);
    QFETCH(int, srvStateBefore);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    if (srvStateBefore >= 0)
        QVERIFY(DbSql::exec(QStringLiteral("update docs set srv_state = %1, srv_id = 9101 "
                                           "where id = %2")
                                .arg(srvStateBefore)
                                .arg(GuiSeed::DraftOutgoing)));
    controllerOf(window)->showCreateWaybillForm(GuiSeed::DraftOutgoing);
    auto *editor = tabOf<CreateWaybillForm>(window);
    QVERIFY(editor);
    WaybillItem waybill = DbWaybillsController().loadWaybill(GuiSeed::DraftOutgoing);
    waybill.number = QStringLiteral("Р-101-2");
    rig.utm().clearRequests();
    rig.utm().setRefusing(utmRefuses);

    {
        std::unique_ptr<InjectedFailure> failure;
        if (saveFails) {
            failure.reset(new InjectedFailure(QStringLiteral("docs"), QStringLiteral("update"), 1));
            QVERIFY(failure->isValid());
        }
        emit editor->needSendWaybill(waybill);
    }
    QCOMPARE(posts(rig.utm(), QStringLiteral("/opt/in/WayBill")), posted);
    QCOMPARE(DbSql::value(QStringLiteral("select srv_state from docs where id = 101")).toInt(),
             srvState);
    QCOMPARE(DbSql::value(QStringLiteral("select number from docs where id = 101")),
             saveFails ? QStringLiteral("Р-101") : QStringLiteral("Р-101-2"));
    // Saved without a question.
    QVERIFY(!boxTexts(rig.dialogs()).join('\n').contains(QStringLiteral("Сохранить накладную?")));
    rig.utm().setRefusing(false);

    // The send went past the editor's own button: still open on a waybill
    // that went, its close saves nothing and says so.
    if (posted)
        rig.dialogs().queueAnswer(QMessageBox::Ok);
    closeTab(editor);
    if (posted)
        QCOMPARE(DbSql::value(QStringLiteral("select number from docs where id = 101")),
                 QStringLiteral("Р-101-2"));
    QCOMPARE(refusalsShown(rig.dialogs()), posted);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::sendingAnActSendsOnlyWhatWasSaved()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    controllerOf(window)->showEditActWriteOff(GuiSeed::WriteOffAct);
    auto *editor = tabOf<EditActWriteOff>(window);
    QVERIFY(editor);
    ActItem act;
    act.localId = GuiSeed::WriteOffAct;
    act.type = ActItem::WriteOff;
    act.actNumber = QStringLiteral("207");
    act.actDate = QDate(2017, 1, 20);
    act.description = QStringLiteral("Порча");
    // A write-off goes only with lines: the draft's own.
    act.positions = DbActsController().loadAct(GuiSeed::WriteOffAct).positions;
    QVERIFY(!act.positions.isEmpty());
    rig.utm().clearRequests();
    {
        InjectedFailure failure(QStringLiteral("acts"), QStringLiteral("update"), 1);
        QVERIFY(failure.isValid());
        emit editor->needSendAct(act);
    }
    QCOMPARE(posts(rig.utm()), 0);
    QCOMPARE(DbSql::value(QStringLiteral("select utm_state from acts where id = 207")).toInt(),
             int(UtmStoredItem::UtmDraft));

    rig.dialogs().queueAnswer(QMessageBox::Ok);
    emit editor->needSendAct(act);
    QCOMPARE(posts(rig.utm(), QStringLiteral("/opt/in/ActWriteOff")), 1);
    QVERIFY(!boxTexts(rig.dialogs()).join('\n').contains(QStringLiteral("Сохранить акт?")));

    // Still open on the act that went: its close asks nothing, saves
    // nothing and says so.
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    closeTab(editor);
    QCOMPARE(DbSql::value(QStringLiteral("select act_num from acts where id = 207")),
             QStringLiteral("207"));
    QCOMPARE(refusalsShown(rig.dialogs()), 1);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::closedEditorsSave()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    MainFormController *controller = controllerOf(window);

    // The waybill editor saves without asking.
    controller->showCreateWaybillForm(GuiSeed::DraftOutgoing);
    QVERIFY(DbSql::exec(QStringLiteral("update docs set number = 'changed' where id = 101")));
    closeTab(tabOf<CreateWaybillForm>(window));
    QCOMPARE(DbSql::value(QStringLiteral("select number from docs where id = 101")),
             QStringLiteral("Р-101"));
    QCOMPARE(boxTexts(rig.dialogs()), QStringList());

    // The act editor asks; No keeps what is stored.
    const QString number = DbSql::value(QStringLiteral("select act_num from acts where id = 207"));
    for (int answer : {int(QMessageBox::No), int(QMessageBox::Yes)}) {
        QVERIFY(DbSql::exec(
            QStringLiteral("update acts set act_num = '%1' where id = 207").arg(number)));
        controller->showEditActWriteOff(GuiSeed::WriteOffAct);
        QVERIFY(DbSql::exec(QStringLiteral("update acts set act_num = 'changed' where id = 207")));
        rig.dialogs().queueAnswer(answer);
        closeTab(tabOf<EditActWriteOff>(window));
        verifyQuestion(rig.dialogs().last(), QStringLiteral("Сохранение акта"),
                       QStringLiteral("Сохранить акт?"));
        QCOMPARE(DbSql::value(QStringLiteral("select act_num from acts where id = 207")),
                 answer == QMessageBox::No ? QStringLiteral("changed") : number);
    }
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::exitKeepsEveryOpenEditorsWork()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    controllerOf(window)->showCreateWaybillForm(GuiSeed::DraftOutgoing);
    window->findChild<QAction *>(QStringLiteral("aCreateActChargeOn"))->trigger();
    const int chargeOn = lastId(QStringLiteral("acts"));
    window->findChild<QAction *>(QStringLiteral("aCreateActWriteOff"))->trigger();
    const int writeOff = lastId(QStringLiteral("acts"));
    QVERIFY(chargeOn > 0 && writeOff > chargeOn);
    namedChild<QLineEdit>(tabOf<CreateWaybillForm>(window), "leNum")
        ->setText(QStringLiteral("Р-101-выход"));
    namedChild<QLineEdit>(tabOf<EditAct>(window), "leActNo")->setText(QStringLiteral("выход-1"));
    namedChild<QLineEdit>(tabOf<EditActWriteOff>(window), "leActNo")
        ->setText(QStringLiteral("выход-2"));
    rig.dialogs().queueAnswer(QMessageBox::Yes);
    rig.dialogs().queueAnswer(QMessageBox::Yes);

    rig.closeMainWindow();

    QCOMPARE(DbSql::value(QStringLiteral("select number from docs where id = 101")),
             QStringLiteral("Р-101-выход"));
    QCOMPARE(DbSql::rows(QStringLiteral("select act_num from acts where id in (%1, %2) order by id")
                             .arg(chargeOn)
                             .arg(writeOff)),
             (QStringList{QStringLiteral("выход-1"), QStringLiteral("выход-2")}));
    const QString question = QStringLiteral("Сохранение акта|Сохранить акт?");
    QCOMPARE(boxTexts(rig.dialogs()), (QStringList{question, question}));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::oneEditorPerDocument_data()
{
    QTest::addColumn<QString>("editorClass");
    QTest::addColumn<int>("id");
    QTest::newRow("outgoing waybill") << "CreateWaybillForm" << int(GuiSeed::DraftOutgoing);
    QTest::newRow("charge-on act") << "EditAct" << int(GuiSeed::ChargeOnAct);
    QTest::newRow("write-off act") << "EditActWriteOff" << int(GuiSeed::WriteOffAct);
}

void TestFormControllerDocuments::oneEditorPerDocument()
{
    QFETCH(QString, editorClass);
    QFETCH(int, id);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    MainFormController *controller = controllerOf(window);
    const QByteArray className = editorClass.toLatin1();
    const auto open = [&] { openEditor(window, editorClass, id); };

    open();
    const QList<QWidget *> editors = windowsOf(window, className.constData());
    QCOMPARE(editors.size(), 1);
    QPointer<QWidget> first = editors.first();
    // The user goes to another tab, then asks for the document again.
    controller->showInboxForm();
    QVERIFY(window->mdiArea()->activeSubWindow() != first->parentWidget());
    open();
    QCOMPARE(windowsOf(window, className.constData()), editors);
    QCOMPARE(window->mdiArea()->activeSubWindow(), first->parentWidget());

    // Closed, it opens anew. An act editor's close may ask or tell.
    const bool act = editorClass != QLatin1String("CreateWaybillForm");
    if (act)
        rig.dialogs().queueAnswer(QMessageBox::No);
    closeTab(first);
    QVERIFY(!first);
    open();
    QCOMPARE(windowsOf(window, className.constData()).size(), 1);
    if (act)
        rig.dialogs().queueAnswer(QMessageBox::No);
    closeTab(windowsOf(window, className.constData()).first());
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::staleWaybillIsNeverSaved_data()
{
    addStaleRoads();
}

void TestFormControllerDocuments::staleWaybillIsNeverSaved()
{
    QFETCH(int, road);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    MainFormController *controller = controllerOf(window);
    FakeUtm &utm = rig.utm();
    // B holds the draft as it was; A is opened on it once it is ready to go.
    const WaybillItem staleCopy = DbWaybillsController().loadWaybill(GuiSeed::DraftOutgoing);
    QVERIFY(DbWaybillsController().saveWaybill(sendableDraft()));
    controller->showCreateWaybillForm(GuiSeed::DraftOutgoing);
    auto *editor = tabOf<CreateWaybillForm>(window);
    QVERIFY(editor);
    namedChild<QLineEdit>(editor, "leNum")->setText(QStringLiteral("A-VERSION"));
    auto *send = namedChild<QPushButton>(editor, "pbSend");
    std::unique_ptr<CreateWaybillForm> stale;
    if (road != DatabaseLayer) {
        stale = staleWaybillEditor(controller, staleCopy);
        rig.dialogs().queueAnswer(QMessageBox::Ok);
    }
    utm.clearRequests();

    sendBesideAStaleCopy(
        rig, window, road, send, WaybillPosts, QStringLiteral("A-VERSION|99|0|"),
        [&] {
            if (road == StaleEditorSendsDuringThePost)
                emit stale->needSendWaybill(staleCopy);
            else if (road == DatabaseLayer)
                QVERIFY(!DbWaybillsController().saveWaybill(staleCopy));
            else
                stale.reset();
        },
        [] { return storedWaybill(GuiSeed::DraftOutgoing); });
    if (QTest::currentTestFailed())
        return;
    // Closed at last, B tells nothing more.
    stale.reset();

    const QList<FakeUtm::Request> posted = requestsTo(utm, "POST", WaybillPosts);
    QCOMPARE(posted.size(), 1);
    QVERIFY(posted.first().body.contains("A-VERSION"));
    QCOMPARE(
        DbSql::value(QStringLiteral("select number || '|' || utm_state from docs where id = %1")
                         .arg(GuiSeed::DraftOutgoing)),
        QStringLiteral("A-VERSION|1"));
    AutoAnswerDialogs::openHeld();
    QCOMPARE(refusalsShown(rig.dialogs()), road == DatabaseLayer ? 0 : 1);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::staleActIsNeverSaved_data()
{
    addStaleRoads();
}

void TestFormControllerDocuments::staleActIsNeverSaved()
{
    QFETCH(int, road);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    MainFormController *controller = controllerOf(window);
    FakeUtm &utm = rig.utm();
    const ActItem staleCopy = DbActsController().loadAct(GuiSeed::WriteOffAct);
    controller->showEditActWriteOff(GuiSeed::WriteOffAct);
    auto *editor = tabOf<EditActWriteOff>(window);
    QVERIFY(editor);
    namedChild<QLineEdit>(editor, "leActNo")->setText(QStringLiteral("A-207"));
    auto *send = namedChild<QPushButton>(editor, "pbSend");
    std::unique_ptr<EditActWriteOff> stale;
    if (road != DatabaseLayer) {
        stale = staleActEditor(controller, staleCopy);
        // The user would keep B's edits: yes to whatever the closing asks.
        rig.dialogs().queueAnswer(QMessageBox::Yes);
    }
    utm.clearRequests();
    const QString ofAct = QStringLiteral(
        "select act_num || '|' || utm_state || '|' || comment from acts where id = 207 union all "
        "select id || '|' || qty from act_positions where id_act = 207");

    // The core's word on the act sent at once.
    if (road == StaleEditorSendsDuringThePost)
        rig.dialogs().queueAnswer(QMessageBox::Ok);

    sendBesideAStaleCopy(
        rig, window, road, send, WriteOffPosts, QStringLiteral("A-207|0|"),
        [&] {
            if (road == StaleEditorSendsDuringThePost)
                emit stale->needSendAct(staleCopy);
            else if (road == DatabaseLayer)
                QVERIFY(!DbActsController().saveAct(staleCopy));
            else
                stale.reset();
        },
        [&ofAct] { return DbSql::rows(ofAct); });
    if (QTest::currentTestFailed())
        return;
    stale.reset();

    const QList<FakeUtm::Request> posted = requestsTo(utm, "POST", WriteOffPosts);
    QCOMPARE(posted.size(), 1);
    QVERIFY(posted.first().body.contains("A-207"));
    const QString stored = DbSql::value(
        QStringLiteral("select act_num || '|' || utm_state from acts where id = 207"));
    QVERIFY2(stored == QLatin1String("A-207|1") || stored == QLatin1String("A-207|2"),
             qPrintable(stored));
    AutoAnswerDialogs::openHeld();
    QCOMPARE(refusalsShown(rig.dialogs()), road == DatabaseLayer ? 0 : 1);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::sentWaybillIsNotOfferedForEditing()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *inbox = tabOf<InboxForm>(window);
    controllerOf(window)->showCreateWaybillForm(GuiSeed::DraftOutgoing);
    auto *editor = tabOf<CreateWaybillForm>(window);
    QVERIFY(editor);
    rig.utm().clearRequests();

    emit editor->needSendWaybill(sendableDraft());
    QCOMPARE(posts(rig.utm(), QStringLiteral("/opt/in/WayBill")), 1);
    // Sent (accept state 6), no longer a draft (5).
    QModelIndex shown;
    QCOMPARE(listedWaybill(inbox, GuiSeed::DraftOutgoing, &shown)
                 .value(QStringLiteral("accept_state"))
                 .toInt(),
             6);

    // Even a list that predates the send does not reopen it for editing.
    QVERIFY(DbSql::exec(QStringLiteral("update docs set utm_state = 5 where id = 101")));
    inbox->waybillsLoaded(nullptr);
    QVERIFY(DbSql::exec(QStringLiteral("update docs set utm_state = 1 where id = 101")));
    listedWaybill(inbox, GuiSeed::DraftOutgoing, &shown);
    QVERIFY(shown.isValid());
    auto *view = namedChild<QTableView>(inbox, "tvInbox");
    view->setCurrentIndex(shown);
    emit view->doubleClicked(shown);
    QCOMPARE(windowsOf(window, "CreateWaybillForm").size(), 1);
    QCOMPARE(windowsOf(window, "WaybillActs").size(), 1);
    // What any editor could still ask goes nowhere; the user is told once.
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    emit editor->needSendWaybill(sendableDraft());
    QCOMPARE(posts(rig.utm(), QStringLiteral("/opt/in/WayBill")), 1);
    closeTab(editor);
    QCOMPARE(refusalsShown(rig.dialogs()), 1);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::deletingADraftClosesItsEditor_data()
{
    QTest::addColumn<QString>("create");
    QTest::addColumn<QString>("editorClass");
    QTest::addColumn<QString>("createNext");
    QTest::addColumn<QString>("nextClass");
    QTest::newRow("outgoing waybill, then another") << "aCreateWaybill"
                                                    << "CreateWaybillForm"
                                                    << "aCreateWaybill"
                                                    << "CreateWaybillForm";
    QTest::newRow("charge-on act, then a write-off act") << "aCreateActChargeOn"
                                                         << "EditAct"
                                                         << "aCreateActWriteOff"
                                                         << "EditActWriteOff";
    QTest::newRow("write-off act, then a charge-on act") << "aCreateActWriteOff"
                                                         << "EditActWriteOff"
                                                         << "aCreateActChargeOn"
                                                         << "EditAct";
}

void TestFormControllerDocuments::deletingADraftClosesItsEditor()
{
    QFETCH(QString, create);
    QFETCH(QString, editorClass);
    QFETCH(QString, createNext);
    QFETCH(QString, nextClass);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    const bool waybill = editorClass == QLatin1String("CreateWaybillForm");
    const QString table = waybill ? QStringLiteral("docs") : QStringLiteral("acts");
    const QString lines
        = waybill ? QStringLiteral("doc_positions") : QStringLiteral("act_positions");
    const QString ofDocument
        = waybill ? QStringLiteral("id_doc = %1") : QStringLiteral("id_act = %1");
    const char *number = waybill ? "leNum" : "leActNo";
    const QByteArray oldClass = editorClass.toLatin1();
    const QByteArray newClass = nextClass.toLatin1();
    const auto trigger
        = [window](const QString &action) { window->findChild<QAction *>(action)->trigger(); };

    // A new draft, typed into: a number, and a line where the editor has a
    // stock list to take one from.
    trigger(create);
    const int id = lastId(table);
    QPointer<QWidget> old = windowsOf(window, oldClass.constData()).value(0);
    QVERIFY(old);
    namedChild<QLineEdit>(old, number)->setText(QStringLiteral("OLD-EDITS"));
    if (auto *stock = old->findChild<QTableView *>(QStringLiteral("tvStore"))) {
        const QModelIndex first = stock->model()->index(0, 0);
        QVERIFY(first.isValid());
        stock->setCurrentIndex(first);
        emit stock->doubleClicked(first);
    }

    rig.dialogs().queueAnswer(QMessageBox::Yes);
    if (waybill) {
        emit tabOf<InboxForm>(window)->needDeleteWaybill(id);
    } else {
        trigger(QStringLiteral("aShowActs"));
        emit tabOf<ShowActs>(window)->needDeleteAct(uint(id));
    }
    QCOMPARE(DbSql::count(table, QStringLiteral("id = %1").arg(id)), 0);

    // The next draft is given the deleted one's id, and an editor of its own.
    trigger(createNext);
    QCOMPARE(lastId(table), id);
    const QList<QWidget *> editors = windowsOf(window, newClass.constData());
    QCOMPARE(editors.size(), 1);
    QVERIFY(editors.first() != old);
    QCOMPARE(window->mdiArea()->activeSubWindow()->widget(), editors.first());
    QVERIFY(namedChild<QLineEdit>(editors.first(), number)->text() != QLatin1String("OLD-EDITS"));
    // The deleted draft's editor went with it, its edits unsaved.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!old);
    QCOMPARE(DbSql::count(lines, ofDocument.arg(id)), 0);

    // The new editor stores what it holds: the new kind, nothing of the old.
    if (!waybill)
        rig.dialogs().queueAnswer(QMessageBox::Yes);
    closeTab(editors.first());
    const QString kindAndNumber = waybill
        ? QStringLiteral("select number from docs where id = %1")
        : QStringLiteral("select id_type || '|' || act_num from acts where id = %1");
    const QString stored = DbSql::value(kindAndNumber.arg(id));
    QVERIFY2(!stored.contains(QLatin1String("OLD-EDITS")), qPrintable(stored));
    if (!waybill)
        QVERIFY2(stored.startsWith(QStringLiteral("%1|").arg(nextClass == QLatin1String("EditAct")
                                                                 ? ActItem::ChargeOn
                                                                 : ActItem::WriteOff)),
                 qPrintable(stored));
    QCOMPARE(DbSql::count(lines, ofDocument.arg(id)), 0);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::editorClosedDuringARequestOpensAgainWithItsEdits_data()
{
    QTest::addColumn<QString>("create");
    QTest::addColumn<QString>("editorClass");
    QTest::newRow("outgoing waybill") << "aCreateWaybill"
                                      << "CreateWaybillForm";
    QTest::newRow("charge-on act") << "aCreateActChargeOn"
                                   << "EditAct";
    QTest::newRow("write-off act") << "aCreateActWriteOff"
                                   << "EditActWriteOff";
}

void TestFormControllerDocuments::editorClosedDuringARequestOpensAgainWithItsEdits()
{
    QFETCH(QString, create);
    QFETCH(QString, editorClass);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    MainFormController *controller = controllerOf(window);
    const bool waybill = editorClass == QLatin1String("CreateWaybillForm");
    const char *number = waybill ? "leNum" : "leActNo";
    const QByteArray className = editorClass.toLatin1();
    int id = 0;
    const auto open = [&] {
        if (waybill)
            controller->showCreateWaybillForm(id);
        else if (editorClass == QLatin1String("EditAct"))
            controller->showEditActForm(id);
        else
            controller->showEditActWriteOff(id);
    };
    // A new draft and its editor.
    window->findChild<QAction *>(create)->trigger();
    id = lastId(waybill ? QStringLiteral("docs") : QStringLiteral("acts"));
    QPointer<QWidget> first = windowsOf(window, className.constData()).value(0);
    QVERIFY(first);
    namedChild<QLineEdit>(first, number)->setText(QStringLiteral("A-EDITS"));

    // While the waybill list reloads the UTM inbox, the user closes the
    // editor (its deletion, and with it its save, wait for the reload) and
    // asks for the document again.
    FakeUtm &utm = rig.utm();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/out", 1));
    auto editorsMeanwhile = std::make_shared<int>(-1);
    whenTrue(
        window, [&utm] { return !requestsTo(utm, "GET", "/opt/out").isEmpty(); },
        [window, first, open, className, editorsMeanwhile] {
            first->parentWidget()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            open();
            *editorsMeanwhile = windowsOf(window, className.constData()).size();
        });
    // An act editor asks on closing; yes each time.
    if (!waybill)
        rig.dialogs().queueAnswer(QMessageBox::Yes);
    emit tabOf<InboxForm>(window)->needReload();
    QVERIFY(*editorsMeanwhile >= 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    QCoreApplication::sendPostedEvents();

    // One editor, over what the first one stored.
    const QList<QWidget *> editors = windowsOf(window, className.constData());
    QCOMPARE(editors.size(), 1);
    QCOMPARE(namedChild<QLineEdit>(editors.first(), number)->text(), QStringLiteral("A-EDITS"));
    if (!waybill)
        rig.dialogs().queueAnswer(QMessageBox::Yes);
    closeTab(editors.first());
    const QString ofNumber = waybill ? QStringLiteral("select number from docs where id = %1")
                                     : QStringLiteral("select act_num from acts where id = %1");
    QCOMPARE(DbSql::value(ofNumber.arg(id)), QStringLiteral("A-EDITS"));
    // No second editor while the first was closing.
    QCOMPARE(*editorsMeanwhile, 0);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

namespace {

// A document window as the user works it while its send waits for the UTM:
// where its number, lines and buttons are, and how its lines read, shown and
// stored ("key x quantity").
struct DocumentWindow
{
    QWidget *window = nullptr;
    QLineEdit *number = nullptr;
    QTableView *lines = nullptr;
    int keyColumn = 0;
    int quantityColumn = 0;
    // Takes one more line the way the window offers (stock or products).
    std::function<void()> takeLine;
    QPushButton *send = nullptr;
    QString postPath;
    // The stored number, and the stored lines in the order shown.
    QString numberSql;
    QString linesSql;

    QStringList shownLines() const
    {
        QStringList texts;
        const QAbstractItemModel *model = lines->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, keyColumn).data().toString() + " x "
                    + model->index(row, quantityColumn).data().toString();
        return texts;
    }
};

// A double click on the chooser's row, which the click makes current.
void doubleClickRow(QTableView *view, int row)
{
    const QModelIndex index = view->model()->index(row, 1);
    view->setCurrentIndex(index);
    emit view->doubleClicked(index);
}

} // namespace

void TestFormControllerDocuments::editsDuringThePostAreNotTaken_data()
{
    QTest::addColumn<QString>("editorClass");
    QTest::newRow("write-off act") << "EditActWriteOff";
    QTest::newRow("charge-on act") << "EditAct";
    QTest::newRow("outgoing waybill") << "CreateWaybillForm";
    QTest::newRow("act on a received waybill") << "CreateDiffDialog";
}

// The send waits for the UTM in a nested event loop and the windows stay
// live: what the user does meanwhile in the window of the document being
// sent is not taken, and once the answer is in the window shows the
// document as stored, which is the one the user sent.
void TestFormControllerDocuments::editsDuringThePostAreNotTaken()
{
    QFETCH(QString, editorClass);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    MainFormController *controller = controllerOf(window);
    FakeUtm &utm = rig.utm();
    const QByteArray className = editorClass.toLatin1();
    const QString actLines = QStringLiteral(
        "select %1 || ' x ' || qty from act_positions where id_act = %2 order by id");
    DocumentWindow doc;
    QPointer<CreateDiffDialog> actDialog;
    QStringList confirmed;
    QString confirmedNumber;
    int id = 0;

    if (editorClass == QLatin1String("CreateDiffDialog")) {
        doc.keyColumn = CreateDiffDialog::ColIdentity;
        doc.quantityColumn = CreateDiffDialog::ColRealQuantity;
        doc.postPath = QStringLiteral("/opt/in/WayBillAct");
        // The dialog as the user sends it: it stays the controller's until
        // the act is stored and posted.
        rig.dialogs().setDialogHandler([&](QObject *dialog) {
            actDialog = qobject_cast<CreateDiffDialog *>(dialog);
            if (!actDialog)
                return int(DialogSeam::Rejected);
            doc.window = actDialog;
            doc.number = namedChild<QLineEdit>(actDialog, "leActNo");
            doc.lines = namedChild<QTableView>(actDialog, "twPositions");
            doc.send = namedChild<QPushButton>(actDialog, "pbSend");
            confirmed = doc.shownLines();
            confirmedNumber = doc.number->text();
            doc.send->click();
            return actDialog->result();
        });
    } else if (editorClass == QLatin1String("CreateWaybillForm")) {
        DbWaybillsController waybills;
        id = waybills.createWaybill(nullptr);
        QVERIFY(id > 0);
        QVERIFY(waybills.saveWaybill(sendableWaybill(id)));
        controller->showCreateWaybillForm(id);
        doc.window = windowsOf(window, className.constData()).value(0);
        QVERIFY(doc.window);
        doc.number = namedChild<QLineEdit>(doc.window, "leNum");
        doc.keyColumn = 4;
        doc.quantityColumn = 6;
        auto *stock = namedChild<QTableView>(doc.window, "tvStore");
        doc.takeLine = [stock] { StockView::takeFromStock(stock, QStringLiteral("FB-STORE-2")); };
        doc.postPath = WaybillPosts;
        doc.numberSql = QStringLiteral("select number from docs where id = %1").arg(id);
        doc.linesSql = QStringLiteral("select curr_form_b_reg_id || ' x ' || qty from "
                                      "doc_positions where id_doc = %1 order by id")
                           .arg(id);
    } else {
        const bool chargeOn = editorClass == QLatin1String("EditAct");
        window->findChild<QAction *>(chargeOn ? "aCreateActChargeOn" : "aCreateActWriteOff")
            ->trigger();
        id = lastId(QStringLiteral("acts"));
        doc.window = windowsOf(window, className.constData()).value(0);
        QVERIFY(doc.window);
        doc.number = namedChild<QLineEdit>(doc.window, "leActNo");
        if (chargeOn) {
            // Every form-A dialog is filled in as the act's schema demands.
            rig.dialogs().setDialogHandler(GuiSeed::fillFormA());
            auto *products = namedChild<QTableView>(doc.window, "tvProducts");
            doubleClickRow(products, 0);
            auto *lines = namedChild<QTableView>(doc.window, "tvPositions");
            CellEditing::enter(lines, lines->model()->index(0, 3), QStringLiteral("1"));
            doc.takeLine = [products] { doubleClickRow(products, 1); };
            doc.keyColumn = 2;
            doc.quantityColumn = 3;
            doc.postPath = QStringLiteral("/opt/in/ActChargeOn");
            doc.linesSql
                = actLines
                      .arg(QStringLiteral("(select alc_code from products where id = id_product)"))
                      .arg(id);
        } else {
            auto *stock = namedChild<QTableView>(doc.window, "tvStore");
            QVERIFY(StockView::takeFromStock(stock, QStringLiteral("FB-STORE-2")));
            doc.takeLine
                = [stock] { StockView::takeFromStock(stock, QStringLiteral("FB-STORE-1")); };
            doc.keyColumn = 3;
            doc.quantityColumn = 4;
            doc.postPath = WriteOffPosts;
            doc.linesSql = actLines.arg(QStringLiteral("curr_form_b_reg_id")).arg(id);
        }
        doc.numberSql = QStringLiteral("select act_num from acts where id = %1").arg(id);
        // The core's word on the act sent.
        rig.dialogs().queueAnswer(QMessageBox::Ok);
    }
    if (doc.window) {
        doc.lines = namedChild<QTableView>(doc.window, "tvPositions");
        doc.send = namedChild<QPushButton>(doc.window, "pbSend");
        confirmed = doc.shownLines();
        confirmedNumber = doc.number->text();
        QCOMPARE(confirmed.size(), 1);
    }
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, doc.postPath, 1));

    // While the POST waits: a number typed, a quantity changed, a line
    // taken, the send clicked again.
    auto edited = std::make_shared<bool>(false);
    whenTrue(
        window, [&utm, &doc] { return posts(utm, doc.postPath) >= 1; },
        [&doc, edited] {
            QTest::keyClicks(doc.number, QStringLiteral("9"));
            CellEditing::enter(doc.lines, doc.lines->model()->index(0, doc.quantityColumn),
                               QStringLiteral("2"));
            if (doc.takeLine)
                doc.takeLine();
            doc.send->click();
            *edited = true;
        });
    if (editorClass == QLatin1String("CreateDiffDialog")) {
        rig.dialogs().queueAnswer(QMessageBox::Ok);
        emit tabOf<InboxForm>(window)->needCommitWaybill(GuiSeed::NewWithLines, Differences);
        id = lastId(QStringLiteral("acts"));
        doc.linesSql = actLines.arg(QStringLiteral("identity")).arg(id);
        doc.numberSql = QStringLiteral("select act_num from acts where id = %1").arg(id);
    } else {
        doc.send->click();
    }
    QVERIFY(*edited);

    // Sent once, as confirmed; the window shows what is stored.
    QCOMPARE(posts(utm, doc.postPath), 1);
    const QStringList stored = DbSql::rows(doc.linesSql);
    QCOMPARE(stored, confirmed);
    QCOMPARE(DbSql::value(doc.numberSql), confirmedNumber);
    if (editorClass == QLatin1String("CreateDiffDialog")) {
        // The dialog has closed with the act the user sent.
        QCOMPARE(DbSql::count(QStringLiteral("acts"),
                              QStringLiteral("id_doc = %1").arg(int(GuiSeed::NewWithLines))),
                 1);
        QVERIFY(rig.dialogs().unexpected().isEmpty());
        return;
    }
    QCOMPARE(doc.shownLines(), stored);
    QCOMPARE(doc.number->text(), confirmedNumber);
    QVERIFY(!doc.send->isEnabled());

    // Closing asks nothing and stores nothing more.
    closeTab(doc.window);
    QCOMPARE(DbSql::rows(doc.linesSql), stored);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::documentBeingPostedIsNotDeleted_data()
{
    QTest::addColumn<bool>("waybill");
    QTest::addColumn<bool>("fromServer");
    QTest::newRow("outgoing waybill") << true << false;
    QTest::newRow("write-off act") << false << false;
    // Made on the maker's server: stored and posted at once when it comes.
    QTest::newRow("write-off act from the server") << false << true;
}

void TestFormControllerDocuments::documentBeingPostedIsNotDeleted()
{
    QFETCH(bool, waybill);
    QFETCH(bool, fromServer);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    MainFormController *controller = controllerOf(window);
    FakeUtm &utm = rig.utm();
    const QString table = waybill ? QStringLiteral("docs") : QStringLiteral("acts");
    const QString postPath = waybill ? WaybillPosts : WriteOffPosts;
    if (!waybill)
        window->findChild<QAction *>(QStringLiteral("aShowActs"))->trigger();
    if (waybill)
        controller->showCreateWaybillForm(GuiSeed::DraftOutgoing);
    else if (!fromServer)
        controller->showEditActWriteOff(GuiSeed::WriteOffAct);
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, postPath, 1));

    // The user answers yes to whatever is asked, while the POST is on its way.
    auto asked = std::make_shared<int>(0);
    whenTrue(
        window, [&utm, postPath] { return posts(utm, postPath) >= 1; },
        [window, waybill, fromServer, table, asked, &rig] {
            // The document being posted: the one the server's came in as.
            const int id = waybill ? int(GuiSeed::DraftOutgoing)
                : fromServer       ? lastId(table)
                                   : int(GuiSeed::WriteOffAct);
            rig.dialogs().queueAnswer(QMessageBox::Yes);
            if (waybill)
                emit tabOf<InboxForm>(window)->needDeleteWaybill(id);
            else
                emit tabOf<ShowActs>(window)->needDeleteAct(uint(id));
            // The core's word on the act sent; the waybill editor's refused
            // save when the program closes.
            rig.dialogs().queueAnswer(QMessageBox::Ok);
            *asked = id;
        });
    if (fromServer) {
        QVERIFY(serverActArrives(window));
    } else if (waybill) {
        emit tabOf<CreateWaybillForm>(window)->needSendWaybill(sendableDraft());
    } else {
        auto *editor = tabOf<EditActWriteOff>(window);
        namedChild<QLineEdit>(editor, "leActNo")->setText(QStringLiteral("A-207"));
        namedChild<QPushButton>(editor, "pbSend")->click();
    }
    QVERIFY(*asked > 0);
    AutoAnswerDialogs::openHeld();

    // The one POST carried the document: it stays, and the user is told.
    QCOMPARE(posts(utm, postPath), 1);
    QCOMPARE(DbSql::count(table, QStringLiteral("id = %1").arg(*asked)), 1);
    QVERIFY2(boxesTelling(rig.dialogs(), QStringLiteral("отправляется в УТМ")) == 1,
             qPrintable(boxTexts(rig.dialogs()).join(QLatin1Char('\n'))));
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::serversRepealGoingIsNeitherDeletedNorSentAgain_data()
{
    QTest::addColumn<bool>("resend");
    QTest::newRow("deleted from the acts list") << false;
    QTest::newRow("sent again from the acts list") << true;
}

// The maker's server orders a repeal; while its POST waits for the UTM, the
// user refreshes the acts list, where its row is marked as going. It is
// offered neither to be deleted nor to go again, and the request made from
// a list read earlier is refused: the row the UTM's answer is written into,
// and EGAIS's verdict will find, stays, and nothing goes twice.
void TestFormControllerDocuments::serversRepealGoingIsNeitherDeletedNorSentAgain()
{
    QFETCH(bool, resend);
    GuiRig rig;
    // No UTM session of the timer keeps the UTM busy for the repeal.
    rig.core().setIniValue(QStringLiteral("network/utm_polling_interval"), 600000);
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    window->findChild<QAction *>(QStringLiteral("aShowActs"))->trigger();
    auto *acts = tabOf<ShowActs>(window);
    QVERIFY(acts);
    FakeUtm &utm = rig.utm();
    utm.clearRequests();
    const int repliesBefore = utm.outgoingReplyIds().size();
    const QString postPath = QStringLiteral("/opt/in/RequestRepealWB");
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, postPath, 1));

    auto offered = std::make_shared<QStringList>();
    auto asked = std::make_shared<int>(0);
    whenTrue(
        window, [&utm, postPath] { return posts(utm, postPath) >= 1; },
        [window, acts, resend, offered, asked, &rig] {
            const int id = lastId(QStringLiteral("acts"));
            acts->refresh();
            selectAct(acts, id);
            *offered << QStringLiteral("resend %1")
                            .arg(namedChild<QAction>(acts, "aResendAct")->isEnabled())
                     << QStringLiteral("delete %1")
                            .arg(namedChild<QAction>(acts, "aDelAct")->isEnabled());
            // The user says yes to whatever is asked.
            rig.dialogs().queueAnswer(QMessageBox::Yes);
            rig.dialogs().queueAnswer(QMessageBox::Ok);
            if (resend)
                emit tabOf<ShowActs>(window)->needResendAct(quint32(id));
            else
                emit tabOf<ShowActs>(window)->needDeleteAct(uint(id));
            *asked = id;
        });
    const QVariantMap command{
        {QStringLiteral("name"), QStringLiteral("requestRepeal")},
        {QStringLiteral("uid"), QStringLiteral("71")},
        {QStringLiteral("data"),
         QVariantMap{{QStringLiteral("num"), QStringLiteral("О-71")},
                     {QStringLiteral("date"), QStringLiteral("2024-03-05")},
                     {QStringLiteral("wbrId"), QStringLiteral("TEST-TTN-0000123456")}}}};
    std::unique_ptr<ExtCommand> repeal(ExtCommand::create(command, core));
    QVERIFY(repeal);
    const ExtCommandResponse reply = repeal->execute();
    QVERIFY(*asked > 0);
    AutoAnswerDialogs::openHeld();

    QCOMPARE(reply.status, int(ExtCommandResponse::StatusDone));
    QCOMPARE(posts(utm, postPath), 1);
    QCOMPARE(utm.outgoingReplyIds().size(), repliesBefore + 1);
    QCOMPARE(
        DbSql::rows(
            QStringLiteral("select utm_state || '|' || guid from acts where id = %1").arg(*asked)),
        QStringList{QStringLiteral("%1|%2")
                        .arg(UtmStoredItem::ProcessedInUtm)
                        .arg(utm.outgoingReplyIds().last())});
    QVERIFY2(boxesTelling(rig.dialogs(), QStringLiteral("отправляется в УТМ")) == 1,
             qPrintable(boxTexts(rig.dialogs()).join(QLatin1Char('\n'))));
    QCOMPARE(*offered, (QStringList{"resend 0", "delete 0"}));
    // Nothing of it waits to go again.
    QVERIFY(runUtmSession(window));
    QCOMPARE(posts(utm, postPath), 1);
}

void TestFormControllerDocuments::documentTheUtmTookIsNeverDeleted_data()
{
    QTest::addColumn<bool>("waybill");
    // Queued behind another exchange and posted by the next UTM session,
    // the deletion asked during that POST; else sent from its editor while
    // the database fails to store what the UTM answered, the deletion asked
    // afterwards.
    QTest::addColumn<bool>("bySession");
    QTest::addColumn<QString>("reason");
    QTest::newRow("queued write-off act, posted by the session")
        << false << true << "отправляется в УТМ";
    QTest::newRow("queued outgoing waybill, posted by the session")
        << true << true << "отправляется в УТМ";
    QTest::newRow("write-off act, its acceptance not stored") << false << false << "принят УТМ";
    QTest::newRow("outgoing waybill, its acceptance not stored") << true << false << "принята УТМ";
}

// Each is the newest document of its table, so that a deletion would give
// its id to the next one. The deletion is refused with the reason; the
// next document of the kind gets an id of its own and is posted once.
void TestFormControllerDocuments::documentTheUtmTookIsNeverDeleted()
{
    QFETCH(bool, waybill);
    QFETCH(bool, bySession);
    QFETCH(QString, reason);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    FakeUtm &utm = rig.utm();
    const QString table = waybill ? QStringLiteral("docs") : QStringLiteral("acts");
    const QString postPath = waybill ? WaybillPosts : WriteOffPosts;
    const QString ofId = QStringLiteral("id = %1");
    // The acts list is opened before anything is sent.
    window->findChild<QAction *>(QStringLiteral("aShowActs"))->trigger();
    auto *actsList = tabOf<ShowActs>(window);
    QVERIFY(actsList);

    QPushButton *send = nullptr;
    const int id = openNewestToSend(window, waybill, &send);
    QVERIFY(id > 0 && send);
    QCOMPARE(lastId(table), id);
    utm.clearRequests();

    // The user asks to delete the document as the window offers it: the
    // act from the acts list, the waybill as the waybill list asks.
    const auto askToDelete = [window, actsList, waybill, id, &rig] {
        rig.dialogs().queueAnswer(QMessageBox::Yes);
        if (waybill) {
            emit tabOf<InboxForm>(window)->needDeleteWaybill(id);
            return;
        }
        selectAct(actsList, id);
        namedChild<QAction>(actsList, "aDelAct")->trigger();
    };
    auto asked = std::make_shared<bool>(false);
    std::shared_ptr<InjectedFailure> failure;
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, postPath, 1));
    if (bySession) {
        QVERIFY(sendDuringAnotherExchange(rig, window, send));
        QCOMPARE(DbSql::value(
                     QStringLiteral("select utm_state from %1 where id = %2").arg(table).arg(id)),
                 QStringLiteral("0"));
        whenTrue(
            window, [&utm, postPath] { return posts(utm, postPath) >= 1; },
            [askToDelete, asked] {
                askToDelete();
                *asked = true;
            });
        QVERIFY(runUtmSession(window));
    } else {
        // What the UTM answered is not stored.
        whenTrue(
            window, [&utm, postPath] { return posts(utm, postPath) >= 1; },
            [&failure, table] {
                failure = std::make_shared<InjectedFailure>(table, QStringLiteral("update"), 1);
            });
        send->click();
        QVERIFY(failure && failure->isValid());
        // Asked while the database still refuses the answer's writes.
        askToDelete();
        failure.reset();
        *asked = true;
    }
    QVERIFY(*asked);
    AutoAnswerDialogs::openHeld();

    // One POST; the document stays, and the user is told why.
    QCOMPARE(posts(utm, postPath), 1);
    QCOMPARE(DbSql::count(table, ofId.arg(id)), 1);
    const QString firstGuid
        = DbSql::value(QStringLiteral("select guid from %1 where id = %2").arg(table).arg(id));
    QVERIFY2(boxesTelling(rig.dialogs(), reason) == 1,
             qPrintable(boxTexts(rig.dialogs()).join(QLatin1Char('\n'))));
    if (bySession)
        QCOMPARE(DbSql::value(
                     QStringLiteral("select utm_state from %1 where id = %2").arg(table).arg(id)),
                 waybill ? QStringLiteral("1") : QStringLiteral("2"));

    // The next document of the kind goes on its own.
    int next = 0;
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    if (waybill) {
        DbWaybillsController waybills;
        next = waybills.createWaybill(nullptr);
        QVERIFY(waybills.saveWaybill(sendableWaybill(next)));
        const WaybillItem sendable = sendableWaybill(next);
        emit tabOf<CreateWaybillForm>(window)->needSendWaybill(sendable);
    } else {
        window->findChild<QAction *>(QStringLiteral("aCreateActWriteOff"))->trigger();
        next = lastId(table);
        // A write-off goes only with lines: the new act gets the seeded
        // draft's line, and its editor is opened again to show it.
        QVERIFY(DbSql::exec(QStringLiteral("insert into act_positions (id_act, id_product, "
                                           "identity, curr_form_b_reg_id, qty) values (%1, 2, "
                                           "'1', 'FB-STORE-2', 1)")
                                .arg(next)));
        QList<QWidget *> editors = windowsOf(window, "EditActWriteOff");
        QCOMPARE(editors.size(), 2);
        closeTab(editors.last());
        controllerOf(window)->showEditActWriteOff(next);
        editors = windowsOf(window, "EditActWriteOff");
        QCOMPARE(editors.size(), 2);
        // The close of the new act's first editor took the answer queued
        // above: its send's box gets one of its own.
        rig.dialogs().queueAnswer(QMessageBox::Ok);
        namedChild<QLineEdit>(editors.last(), "leActNo")->setText(QStringLiteral("B-208"));
        namedChild<QPushButton>(editors.last(), "pbSend")->click();
    }
    QVERIFY(next != id);
    QCOMPARE(posts(utm, postPath), 2);
    QCOMPARE(
        DbSql::value(QStringLiteral("select utm_state from %1 where id = %2").arg(table).arg(next)),
        waybill ? QStringLiteral("1") : QStringLiteral("2"));
    const QString nextGuid
        = DbSql::value(QStringLiteral("select guid from %1 where id = %2").arg(table).arg(next));
    QVERIFY(!nextGuid.isEmpty() && nextGuid != firstGuid);
    QCOMPARE(DbSql::count(table, ofId.arg(id)), 1);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
    // What the closing editors tell of the documents that went.
    for (int i = 0; i < 4; ++i)
        rig.dialogs().queueAnswer(QMessageBox::Ok);
}

void TestFormControllerDocuments::unconfirmedDocumentHasARoadBack_data()
{
    QTest::addColumn<QString>("road");
    // Killed as the POST reaches the UTM: either the UTM keeps nothing (as
    // when the program dies between the mark and the POST, or while the UTM
    // refuses slowly), or it takes the document.
    QTest::addColumn<bool>("utmTakesIt");
    QTest::addColumn<bool>("sendAgain"); // else deleted
    const QStringList roads{"deferred act", "act from its window", "waybill", "server act"};
    for (const QString &road : roads) {
        for (const bool takes : {false, true}) {
            for (const bool again : {true, false}) {
                const QString name
                    = QStringLiteral("%1, %2, %3")
                          .arg(road,
                               takes ? QStringLiteral("the UTM took it")
                                     : QStringLiteral("the UTM kept nothing"),
                               again ? QStringLiteral("sent again") : QStringLiteral("deleted"));
                QTest::newRow(qPrintable(name)) << road << takes << again;
            }
        }
    }
}

// The program dies while it posts a document: the next start finds the row
// marked as sent, without what the UTM answered. It is shown and told as a
// sending not confirmed, no session posts it by itself, and the user sends
// it again or deletes it, each after a question that says the UTM may
// already hold it.
void TestFormControllerDocuments::unconfirmedDocumentHasARoadBack()
{
    QFETCH(QString, road);
    QFETCH(bool, utmTakesIt);
    QFETCH(bool, sendAgain);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    FakeUtm &utm = rig.utm();
    const bool waybill = road == QStringLiteral("waybill");
    const QString table = waybill ? QStringLiteral("docs") : QStringLiteral("acts");
    const QString postPath = waybill ? WaybillPosts : WriteOffPosts;
    const auto stored = [table](int id, const char *column) {
        return DbSql::value(QStringLiteral("select %1 from %2 where id = %3")
                                .arg(QLatin1String(column), table)
                                .arg(id));
    };

    QPushButton *send = nullptr;
    int id = 0;
    if (road == QStringLiteral("deferred act")) {
        id = GuiSeed::WriteOffAct;
        QVERIFY(DbSql::exec(QStringLiteral("update acts set utm_state = 0 where id = %1").arg(id)));
    } else if (road != QStringLiteral("server act")) {
        id = openNewestToSend(window, waybill, &send);
        QVERIFY(id > 0 && send);
    }
    utm.clearRequests();
    const int keptBefore = utm.outgoingUrls().size();

    // What the database holds as the POST reaches the UTM.
    const QString database = DbConnector().database().databaseName();
    const QString killed = rig.home().filePath(QStringLiteral("killed.nlv"));
    auto taken = std::make_shared<bool>(false);
    FakeUtm::Fault slow = FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, postPath, 1);
    slow.acts = utmTakesIt;
    utm.addFault(slow);
    whenTrue(
        window, [&utm, postPath] { return posts(utm, postPath) >= 1; },
        [killed, taken] { *taken = DbSql::exec(QStringLiteral("vacuum into '%1'").arg(killed)); });
    // Whatever the run that dies tells is not what this test looks at.
    rig.dialogs().setStrict(false);
    if (road == QStringLiteral("deferred act")) {
        QVERIFY(runUtmSession(window));
    } else if (road == QStringLiteral("server act")) {
        QVERIFY(serverActArrives(window));
        id = lastId(table);
    } else {
        send->click();
    }
    QVERIFY(*taken);
    QCOMPARE(posts(utm, postPath), 1);
    QCOMPARE(utm.outgoingUrls().size(), keptBefore + (utmTakesIt ? 1 : 0));

    // Killed then: started again on what the database held, nothing of the
    // later run's log of writes left beside it.
    rig.closeMainWindow();
    // The waybill list's own connection outlives the window's database.
    DbConnector(DbConnector::Connection::ListInBlocks).close();
    for (const QString &file :
         {database, database + QStringLiteral("-wal"), database + QStringLiteral("-shm")})
        QVERIFY(!QFile::exists(file) || QFile::remove(file));
    QVERIFY(QFile::rename(killed, database));
    rig.dialogs().clear();
    rig.dialogs().setStrict(true);
    window = rig.showMainWindow();
    QVERIFY(window);
    QCOMPARE(stored(id, "utm_state"), QStringLiteral("1"));
    // Told once the start has ended, in a box nothing waits for.
    const QString unconfirmed = QStringLiteral("Отправка в УТМ не подтверждена");
    QTRY_VERIFY2(boxesTelling(rig.dialogs(), unconfirmed) == 1,
                 qPrintable(boxTexts(rig.dialogs()).join(QLatin1Char('\n'))));
    const QString number = waybill             ? QStringLiteral("Р-101-2")
        : road == QStringLiteral("server act") ? QStringLiteral("С-901")
                                               : QStringLiteral("207");
    QVERIFY(boxTexts(rig.dialogs()).last().contains(number));

    // Shown so in its list, and offered to go again or to be deleted.
    QAction *again = nullptr;
    QAction *remove = nullptr;
    QString shown;
    ShowActs *acts = nullptr;
    InboxForm *inbox = nullptr;
    if (waybill) {
        controllerOf(window)->showInboxForm();
        inbox = tabOf<InboxForm>(window);
        QVERIFY(inbox);
        QModelIndex row;
        QVERIFY(!listedWaybill(inbox, id, &row).isEmpty());
        namedChild<QTableView>(inbox, "tvInbox")->setCurrentIndex(row);
        shown = row.sibling(row.row(), WaybillsTableModel::ColAcceptState).data().toString();
        again = inbox->findChild<QAction *>(QStringLiteral("aResendWaybill"));
    } else {
        window->findChild<QAction *>(QStringLiteral("aShowActs"))->trigger();
        acts = tabOf<ShowActs>(window);
        QVERIFY(acts);
        selectAct(acts, id);
        const QModelIndex current = namedChild<QTableView>(acts, "tvActs")->currentIndex();
        shown = current.sibling(current.row(), ActsTableModel::ColAcceptState).data().toString();
        again = acts->findChild<QAction *>(QStringLiteral("aResendAct"));
        remove = namedChild<QAction>(acts, "aDelAct");
    }
    QCOMPARE(shown, QStringLiteral("отправка не подтверждена"));
    QVERIFY(again);
    QVERIFY(again->isEnabled());
    // The server's act is not deleted here: the server finds it by its id
    // when it asks for it again.
    const bool serversAct = road == QStringLiteral("server act");
    if (remove)
        QCOMPARE(remove->isEnabled(), !serversAct);

    // No session posts it by itself, nor tells of it again.
    QVERIFY(runUtmSession(window));
    QCOMPARE(posts(utm, postPath), 1);
    QCOMPARE(boxesTelling(rig.dialogs(), unconfirmed), 1);

    const int asked = rig.dialogs().count();
    rig.dialogs().queueAnswer(QMessageBox::Yes);
    if (sendAgain) {
        rig.dialogs().queueAnswer(QMessageBox::Ok); // queued to go
        again->trigger();
        QVERIFY(rig.dialogs().count() > asked);
        const AutoAnswerDialogs::Request question = rig.dialogs().requests().at(asked);
        QCOMPARE(question.title, QStringLiteral("Повторная отправка"));
        QVERIFY2(question.text.contains(QStringLiteral("УТМ мог")), qPrintable(question.text));
        QCOMPARE(stored(id, "utm_state"), QStringLiteral("0"));
        QVERIFY(runUtmSession(window));
        QCOMPARE(posts(utm, postPath), 2);
        QCOMPARE(stored(id, "utm_state"), waybill ? QStringLiteral("1") : QStringLiteral("2"));
        QCOMPARE(stored(id, "guid"), utm.outgoingReplyIds().last());
    } else if (serversAct) {
        // From a list that offered it still: refused, without a question.
        remove->trigger();
        QCOMPARE(rig.dialogs().count(), asked + 1);
        QVERIFY2(rig.dialogs().last().text.contains(QStringLiteral("не может быть удален")),
                 qPrintable(rig.dialogs().last().text));
        rig.dialogs().clear();
        QCOMPARE(DbSql::count(table, QStringLiteral("id = %1").arg(id)), 1);
        QCOMPARE(stored(id, "utm_state"), QStringLiteral("1"));
        QCOMPARE(posts(utm, postPath), 1);
        return;
    } else {
        if (waybill)
            namedChild<QToolButton>(inbox, "tbDelete")->click();
        else
            remove->trigger();
        QVERIFY(rig.dialogs().count() > asked);
        const AutoAnswerDialogs::Request question = rig.dialogs().requests().at(asked);
        QVERIFY2(question.text.contains(QStringLiteral("УТМ мог")), qPrintable(question.text));
        QCOMPARE(DbSql::count(table, QStringLiteral("id = %1").arg(id)), 0);
        QCOMPARE(posts(utm, postPath), 1);
    }
    QCOMPARE(boxesTelling(rig.dialogs(), unconfirmed), 1);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

void TestFormControllerDocuments::postUnderWayIsNotShownUnconfirmed_data()
{
    QTest::addColumn<bool>("waybill");
    QTest::newRow("act") << false;
    QTest::newRow("waybill") << true;
}

// While the UTM has the POST and has not answered, the row holds the mark
// without a guid, as after a death in the wait: a list read then shows the
// document as going, and offers neither to send it again nor to delete it.
void TestFormControllerDocuments::postUnderWayIsNotShownUnconfirmed()
{
    QFETCH(bool, waybill);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    QPushButton *send = nullptr;
    const int id = openNewestToSend(window, waybill, &send);
    QVERIFY(id > 0 && send);
    ShowActs *acts = nullptr;
    InboxForm *inbox = nullptr;
    if (waybill) {
        controllerOf(window)->showInboxForm();
        inbox = tabOf<InboxForm>(window);
        QVERIFY(inbox);
    } else {
        window->findChild<QAction *>(QStringLiteral("aShowActs"))->trigger();
        acts = tabOf<ShowActs>(window);
        QVERIFY(acts);
    }
    FakeUtm &utm = rig.utm();
    utm.clearRequests();
    const QString postPath = waybill ? WaybillPosts : WriteOffPosts;
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, postPath, 1));
    // What the lists show and offer as read during the wait.
    auto seen = std::make_shared<QStringList>();
    whenTrue(
        window, [&utm, postPath] { return posts(utm, postPath) >= 1; },
        [waybill, id, acts, inbox, seen] {
            *seen << DbSql::value(
                QStringLiteral(
                    "select utm_state || '|' || coalesce(guid, '') from %1 where id = %2")
                    .arg(waybill ? QStringLiteral("docs") : QStringLiteral("acts"))
                    .arg(id));
            if (waybill) {
                const WaybillsTableModel list;
                for (int row = 0; row < list.rowCount(); ++row) {
                    if (list.record(row).value(QStringLiteral("doc_id")).toInt() == id)
                        *seen << list.index(row, WaybillsTableModel::ColAcceptState)
                                     .data()
                                     .toString();
                }
                QModelIndex shown;
                listedWaybill(inbox, id, &shown);
                namedChild<QTableView>(inbox, "tvInbox")->setCurrentIndex(shown);
                *seen << QStringLiteral("resend %1")
                             .arg(namedChild<QAction>(inbox, "aResendWaybill")->isEnabled());
            } else {
                acts->refresh();
                selectAct(acts, id);
                const QModelIndex current = namedChild<QTableView>(acts, "tvActs")->currentIndex();
                *seen << current.sibling(current.row(), ActsTableModel::ColAcceptState)
                             .data()
                             .toString()
                      << QStringLiteral("resend %1")
                             .arg(namedChild<QAction>(acts, "aResendAct")->isEnabled())
                      << QStringLiteral("delete %1")
                             .arg(namedChild<QAction>(acts, "aDelAct")->isEnabled());
            }
        });
    rig.dialogs().setStrict(false); // what the send tells is not looked at here
    send->click();
    const QStringList expected = waybill ? QStringList{"1|", "отправлена", "resend 0"}
                                         : QStringList{"1|", "в работе", "resend 0", "delete 0"};
    QCOMPARE(*seen, expected);
}

void TestFormControllerDocuments::actsListFollowsTheActThroughItsSend_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted") << true;
    QTest::newRow("refused") << false;
}

// The acts list is open on the act while its editor sends it: the delete
// action follows the act from the moment it goes, before anyone asks to
// delete it.
void TestFormControllerDocuments::actsListFollowsTheActThroughItsSend()
{
    QFETCH(bool, accepted);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    QAction *deleteAct = actsListOnTheDraft(window);
    QVERIFY(deleteAct);

    QPushButton *send = nullptr;
    QCOMPARE(openNewestToSend(window, false, &send), int(GuiSeed::WriteOffAct));
    FakeUtm &utm = rig.utm();
    utm.clearRequests();
    // Slowly taken, or slowly refused with an error status (an answer that
    // cannot be read would leave its fate unknown).
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, WriteOffPosts, 1));
    if (!accepted)
        utm.setRoute("POST", WriteOffPosts + QStringLiteral("_v2"), [](const FakeUtm::Request &) {
            return FakeUtm::Response::xml("<error>Документ не прошёл проверку</error>", 400);
        });
    auto offeredDuringThePost = std::make_shared<int>(-1);
    whenTrue(
        window, [&utm] { return posts(utm, WriteOffPosts) >= 1; },
        [deleteAct, offeredDuringThePost] { *offeredDuringThePost = deleteAct->isEnabled(); });
    if (accepted)
        rig.dialogs().queueAnswer(QMessageBox::Ok); // the core's word on the act sent
    send->click();

    QCOMPARE(*offeredDuringThePost, 0);
    QCOMPARE(DbSql::value(QStringLiteral("select utm_state from acts where id = 207")),
             accepted ? QStringLiteral("2") : QStringLiteral("3"));
    // A draft the UTM refused may go; one it took may not.
    QCOMPARE(deleteAct->isEnabled(), !accepted);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
    // What the closing editor tells is not what this test looks at.
    rig.dialogs().setStrict(false);
}

// The acts list stays open while the act goes from its editor; asked
// afterwards on the row it listed before, it refuses and says why.
void TestFormControllerDocuments::sentActIsNotDeletedFromAStaleActsList()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    QAction *deleteAct = actsListOnTheDraft(window);
    QVERIFY(deleteAct);

    controllerOf(window)->showEditActWriteOff(GuiSeed::WriteOffAct);
    auto *editor = tabOf<EditActWriteOff>(window);
    namedChild<QLineEdit>(editor, "leActNo")->setText(QStringLiteral("A-207"));
    rig.utm().clearRequests();
    rig.dialogs().queueAnswer(QMessageBox::Ok); // the core's word on the act sent
    namedChild<QPushButton>(editor, "pbSend")->click();
    QCOMPARE(posts(rig.utm(), WriteOffPosts), 1);
    QCOMPARE(DbSql::value(QStringLiteral("select utm_state from acts where id = 207")),
             QStringLiteral("2"));

    // The action the list showed before, triggered as it was.
    rig.dialogs().queueAnswer(QMessageBox::Yes);
    deleteAct->trigger();
    QCOMPARE(DbSql::count(QStringLiteral("acts"), QStringLiteral("id = 207")), 1);
    QCOMPARE(boxTexts(rig.dialogs()).last(),
             QString::fromUtf8(Core)
                 + QStringLiteral("|Акт № A-207 уже в УТМ и не может быть удален"));
    // The list no longer offers it.
    QVERIFY(!deleteAct->isEnabled());
    QVERIFY(rig.dialogs().unexpected().isEmpty());
    rig.dialogs().queueAnswer(QMessageBox::Ok); // the editor's refused save on closing
}

void TestFormControllerDocuments::deletingAnActRefreshesTheActsTab_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("left");
    QTest::newRow("yes") << int(QMessageBox::Yes) << 0;
    QTest::newRow("no") << int(QMessageBox::No) << 1;
}

void TestFormControllerDocuments::deletingAnActRefreshesTheActsTab()
{
    QFETCH(int, answer);
    QFETCH(int, left);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    window->findChild<QAction *>(QStringLiteral("aShowActs"))->trigger();
    auto *acts = tabOf<ShowActs>(window);
    QVERIFY(acts);
    QSignalSpy reset(acts->findChild<QAbstractItemView *>(QStringLiteral("tvActs"))->model(),
                     &QAbstractItemModel::modelReset);
    rig.dialogs().queueAnswer(answer);
    emit acts->needDeleteAct(GuiSeed::WriteOffAct);
    verifyQuestion(rig.dialogs().last(), QStringLiteral("Удаление акта"),
                   QStringLiteral("Удалить акт?"));
    QCOMPARE(DbSql::count(QStringLiteral("acts"), QStringLiteral("id = 207")), left);
    QCOMPARE(reset.isEmpty(), left == 1);
}

void TestFormControllerDocuments::stockQueryConfirmsOnlyWhatWasSent()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    window->findChild<QAction *>(QStringLiteral("aShowStore"))->trigger();
    auto *store = tabOf<StoreForm>(window);
    QVERIFY(store);
    rig.utm().clearRequests();
    rig.dialogs().clear();
    for (int i = 0; i < 4; ++i)
        rig.dialogs().queueAnswer(QMessageBox::Ok);

    emit store->needQueryStore();
    const int sent = posts(rig.utm());
    QVERIFY(sent > 0);
    const QString confirmation = QString::fromUtf8(Core)
        + QStringLiteral("|Запрос отправлен. Когда запрос будет обработан в ФСРАР,\r\n"
                         "остатки будут автоматически обновлены.");
    QCOMPARE(boxTexts(rig.dialogs()), QStringList{confirmation});

    // Within the hour: only the core's refusal.
    emit store->needQueryStore();
    QCOMPARE(posts(rig.utm()), sent);
    QCOMPARE(boxTexts(rig.dialogs()).count(confirmation), 1);
}

void TestFormControllerDocuments::failedMarksQueryIsReported()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    window->findChild<QAction *>(QStringLiteral("aShowStore"))->trigger();
    rig.utm().setRefusing(true);
    rig.dialogs().queueAnswer(QMessageBox::Ok);
    emit tabOf<StoreForm>(window)->needQueryStoreFmarks(QStringLiteral("FB-1101"));
    QCOMPARE(boxTexts(rig.dialogs()).last(),
             QString::fromUtf8(Core) + QStringLiteral("|Ошибка отправки запроса"));
    rig.utm().setRefusing(false);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

// The database turns unwritable: a UTM session fails to store a received
// waybill and tells it; the user closes a waybill editor while the session
// waits for the UTM, and the save that fails the same way is told as well,
// once that exchange has ended: no box opens while the UTM is waited for.
void TestFormControllerDocuments::failedSaveDuringAFailingSessionIsTold()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    controllerOf(window)->showCreateWaybillForm(GuiSeed::DraftOutgoing);
    auto *editor = tabOf<CreateWaybillForm>(window);
    QVERIFY(editor);
    FakeUtm &utm = rig.utm();
    InboxSamples::addWaybillV3(utm, "A", "TTN-0000000001", QString::fromLatin1(CoreRig::FsrarId));
    // The last step of the session asks the UTM, slowly, after the store.
    DbSettingsController().setInfoVersion(2);
    const QString versionPost = QStringLiteral("/opt/in/InfoVersionTTN");
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, versionPost, 1));
    utm.clearRequests();
    const auto errors = [&rig](int from) {
        QStringList texts;
        const QList<AutoAnswerDialogs::Request> requests = rig.dialogs().requests().mid(from);
        for (const AutoAnswerDialogs::Request &request : requests) {
            if (request.kind == AutoAnswerDialogs::ErrorRequest
                && request.text.startsWith(QStringLiteral("Ошибка базы данных: ")))
                texts << request.text;
        }
        return texts;
    };
    QStringList beforeSave;
    QStringList whileWaiting;
    int fromSave = -1;
    whenTrue(
        window, [&utm, versionPost] { return !requestsTo(utm, "POST", versionPost).isEmpty(); },
        [&] {
            beforeSave = errors(0);
            fromSave = rig.dialogs().count();
            closeTab(editor);
            whileWaiting = errors(fromSave);
        });
    QSqlQuery pragma(DbConnector().database());
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA query_only = ON")));
    rig.dialogs().clear();
    // As the core's timer starts it, from the event loop.
    TessarinCore *core = window->findChild<TessarinCore *>();
    QEventLoop loop;
    QTimer::singleShot(0, core, [&] {
        QMetaObject::invokeMethod(core, "utmSession", Qt::DirectConnection);
        loop.quit();
    });
    loop.exec();
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA query_only = OFF")));
    // The session's failure waits for the session's end, whose caller goes
    // on first; the save's, the same text met while the UTM was waited for,
    // is told by that one box.
    QCOMPARE(beforeSave, QStringList());
    QVERIFY(fromSave >= 0);
    QCOMPARE(whileWaiting, QStringList());
    AutoAnswerDialogs::openHeld();
    const QStringList ofSave = errors(fromSave);
    QCOMPARE(ofSave.size(), 1);
    QVERIFY2(ofSave.first().startsWith(QStringLiteral("Ошибка базы данных: ")),
             qPrintable(ofSave.first()));
    QCOMPARE(DbSql::count(QStringLiteral("docs"), QStringLiteral("wbr_id = 'TTN-0000000001'")), 0);
}

namespace {

// Answers the question with that text only once `meanwhile` has run in the
// question's own event loop, as while a modal box is open.
class AnswerAfterwards : public AutoAnswerDialogs
{
public:
    AnswerAfterwards(const QString &question, const std::function<void()> &meanwhile)
        : m_question(question)
        , m_meanwhile(meanwhile)
    {
    }

    int showMessage(const MessageRequest &request) override
    {
        if (request.text == m_question) {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                m_meanwhile();
                loop.quit();
            });
            loop.exec();
        }
        return AutoAnswerDialogs::showMessage(request);
    }

private:
    QString m_question;
    std::function<void()> m_meanwhile;
};

} // namespace

void TestFormControllerDocuments::failingDeletionAndFailingSessionAreBothTold_data()
{
    QTest::addColumn<bool>("inTheQuestion");
    // The other unit of work: the user's deletion, or a waybill that the
    // maker's server sent (a worker's signal, no request of the user).
    QTest::addColumn<bool>("serverAnswer");
    // The boxes that tell the failure.
    QTest::addColumn<int>("boxes");
    // A deeper event loop: the session fails while the user's question is
    // open, then the deletion fails.
    QTest::newRow("the session in the deletion's question") << true << false << 2;
    // The deletion, asked while the session held the window, is handled
    // while one of its exchanges waits for the UTM, within it; it fails,
    // then the session fails storing the waybill it received. Both boxes
    // wait for the session's end: the same text met meanwhile opens one.
    QTest::newRow("the deletion within the session") << false << false << 1;
    // The same for work that comes from the server's channel.
    QTest::newRow("the server's answer within the session") << false << true << 1;
}

// The UTM session and the user's deletion (or the server's answer) are two
// units of work: on a read-only database each one's failure is told, the same
// text twice, whichever runs within the other; once when both were met while
// the session's boxes waited for its end.
void TestFormControllerDocuments::failingDeletionAndFailingSessionAreBothTold()
{
    QFETCH(bool, inTheQuestion);
    QFETCH(bool, serverAnswer);
    QFETCH(int, boxes);
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    InboxSamples::addWaybillV3(rig.utm(), "A", "TTN-0000000001",
                               QString::fromLatin1(CoreRig::FsrarId));
    TessarinCore *core = window->findChild<TessarinCore *>();
    const auto session
        = [core] { QMetaObject::invokeMethod(core, "utmSession", Qt::DirectConnection); };
    const auto deletion
        = [window] { emit tabOf<InboxForm>(window)->needDeleteWaybill(GuiSeed::DraftOutgoing); };
    const auto otherWork = [&] {
        if (!serverAnswer) {
            deletion();
            return;
        }
        // A waybill of the maker's server, as its channel's worker delivers it.
        WaybillItem waybill = EgaisSamples::outgoingWaybill();
        waybill.id = 777;
        waybill.status = ServerSyncedItem::ReceivedFromServer;
        QVERIFY(QMetaObject::invokeMethod(core, "waybillLoaded", Qt::DirectConnection,
                                          Q_ARG(WaybillItem, waybill)));
    };
    AnswerAfterwards dialogs(inTheQuestion ? QStringLiteral("Удалить накладную?") : QString(),
                             session);
    dialogs.queueAnswer(QMessageBox::Yes);
    // Asked once the session has read the UTM's page.
    QMetaObject::Connection asked;
    if (!inTheQuestion) {
        asked = connect(core->utmController(), &UtmController::reqDone, window, [&] {
            disconnect(asked);
            QTimer::singleShot(0, window, otherWork);
        });
    }
    QSqlQuery pragma(DbConnector().database());
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA query_only = ON")));
    if (inTheQuestion) {
        deletion();
    } else {
        // As the core's timer starts it, from the event loop.
        QEventLoop loop;
        QTimer::singleShot(0, core, [&] {
            session();
            loop.quit();
        });
        loop.exec();
    }
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA query_only = OFF")));
    AutoAnswerDialogs::openHeld();

    QStringList told;
    for (const AutoAnswerDialogs::Request &request : dialogs.requests()) {
        if (request.kind == AutoAnswerDialogs::ErrorRequest
            && request.text.startsWith(QStringLiteral("Ошибка базы данных: ")))
            told << request.text;
    }
    QVERIFY2(told.size() == boxes, qPrintable(told.join(QLatin1String("\n--\n"))));
    QCOMPARE(told.at(boxes - 1), told.at(0));
    QCOMPARE(DbSql::count(QStringLiteral("docs"), QStringLiteral("wbr_id = 'TTN-0000000001'")), 0);
    QCOMPARE(
        DbSql::count(QStringLiteral("docs"), QStringLiteral("id = %1").arg(GuiSeed::DraftOutgoing)),
        1);
}

void TestFormControllerDocuments::closedWorkGateIsTold_data()
{
    // Closed by a UTM that answers with another FSRAR ID, or by a cheque the
    // database refused.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("action");
    for (const bool refused : {false, true}) {
        for (const char *action : {"reload", "act", "waybill"})
            QTest::addRow("%s, %s", refused ? "work refused" : "another FSRAR ID", action)
                << refused << QString::fromLatin1(action);
    }
}

// The work with the UTM is closed: what the user asks of it (the waybill
// list's "Обновить", an act or a waybill sent) is refused in a box that
// says why, and nothing goes to the UTM.
void TestFormControllerDocuments::closedWorkGateIsTold()
{
    QFETCH(bool, refused);
    QFETCH(QString, action);

    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    if (refused)
        core->serviceState()->setWorkRefused(true);
    else
        Settings::setFsrarId(QStringLiteral("030000999999"));
    QVERIFY(!core->isWorkAllowed());
    rig.utm().clearRequests();
    const int boxesBefore = DocumentArea::boxTexts(rig.dialogs()).size();
    rig.dialogs().queueAnswer(QMessageBox::Ok);

    QWidget *editor = nullptr;
    if (action == QLatin1String("reload")) {
        tabOf<InboxForm>(window)->findChild<QToolButton *>("tbRefresh")->click();
    } else if (action == QLatin1String("act")) {
        controllerOf(window)->showEditActWriteOff(GuiSeed::WriteOffAct);
        auto *actEditor = tabOf<EditActWriteOff>(window);
        editor = actEditor;
        QVERIFY(editor);
        ActItem act;
        act.localId = GuiSeed::WriteOffAct;
        act.type = ActItem::WriteOff;
        act.actNumber = QStringLiteral("207");
        act.actDate = QDate(2017, 1, 20);
        act.description = QStringLiteral("Порча");
        emit actEditor->needSendAct(act);
    } else {
        controllerOf(window)->showCreateWaybillForm(GuiSeed::DraftOutgoing);
        auto *waybillEditor = tabOf<CreateWaybillForm>(window);
        editor = waybillEditor;
        QVERIFY(editor);
        emit waybillEditor->needSendWaybill(sendableDraft());
    }

    const QStringList boxes = DocumentArea::boxTexts(rig.dialogs()).mid(boxesBefore);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(QStringLiteral("Работа с УТМ запрещена")),
             qPrintable(boxes.first()));
    QCOMPARE(posts(rig.utm(), QStringLiteral("/")), 0);
    QCOMPARE(DocumentArea::requestsTo(rig.utm(), "GET", QStringLiteral("/opt/out")).size(), 0);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
    // The act stays a draft to be saved or not; the waybill waits for its
    // deferred sending, and its editor says its edits are not kept.
    if (editor) {
        rig.dialogs().queueAnswer(action == QLatin1String("act") ? QMessageBox::No
                                                                 : QMessageBox::Ok);
        closeTab(editor);
    }
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}

QTEST_MAIN(TestFormControllerDocuments)
#include "tst_formcontrollerdocuments.moc"

// The user reloads the waybill list while the UTM holds many documents; a
// register asks to close a cheque early in that reload. Its cheque goes to
// the UTM once the exchange under way has ended, and the reload goes on.
void TestFormControllerDocuments::chequeGoesWithinTheWaybillListReload()
{
    GuiRig rig;
    TessarinMain *window = startSeeded(rig);
    QVERIFY(window);
    auto *core = window->findChild<TessarinCore *>();
    QVERIFY(core);
    FakeUtm &utm = rig.utm();
    InboxSamples::addNumberedWaybillsV3(utm, 10, QString::fromLatin1(CoreRig::FsrarId));
    const QString held = QStringLiteral("GET ") + QUrl(utm.incomingUrls().at(2)).path();
    utm.clearRequests();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, held.mid(4), 1));
    const auto lines = [&utm] {
        QStringList all;
        for (const FakeUtm::Request &request : utm.requests())
            all << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        return all;
    };
    int heldAt = -1;
    whenTrue(
        core, [&] { return lines().contains(held); },
        [&] {
            heldAt = lines().indexOf(held);
            QVERIFY(QMetaObject::invokeMethod(core, "closeBillRequest",
                                              Q_ARG(BillItem, EgaisSamples::cheque())));
        });

    tabOf<InboxForm>(window)->findChild<QToolButton *>("tbRefresh")->click();
    QTRY_VERIFY(utm.incomingUrls().isEmpty());

    const QStringList sent = lines();
    QVERIFY2(heldAt >= 0, qPrintable(sent.join(QLatin1Char(','))));
    QVERIFY2(sent.value(heldAt + 1) == QLatin1String("POST /xml"),
             qPrintable(sent.join(QLatin1Char(','))));
    QCOMPARE(sent.count(QStringLiteral("POST /xml")), 1);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
    QCOMPARE(DbSql::count(QStringLiteral("docs"),
                          QStringLiteral("wbr_id between 'TTN-0000000001' and 'TTN-0000000010'")),
             10);
    QVERIFY(rig.dialogs().unexpected().isEmpty());
}
