/*
 * Runs the UTM controller's handlers for incoming documents (tickets, consignees' acts, stock,
 * excise marks, products, organisations) against a fake UTM and a database. A test stores what the
 * document refers to, lists the document in the fake UTM, and then calls one handler directly or
 * runs a whole synchronisation or session. The outcomes are checked together: rows stored, signals
 * sent, and whether the document is still in the UTM, since a document deleted there cannot be
 * fetched again. The later tests make a save, a read or a request fail, then run again cleanly and
 * expect the document to be taken in without a second row. The rig, the ticket list and the
 * collected acts are renewed before each row.
 */
#include "controllers/srvqueue.h"
#include "controllers/utmcontroller.h"
#include "db/dbactscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/deniedread.h"
#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/hangguard.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/stocksamples.h"
#include "fixtures/xmltestutils.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Serves both as the guid of a stored act and as the replyId of its ticket; the handler finds the
// act through this match.
const QString ActGuid = QStringLiteral("7a1f3c52-act-reply");
const QString WaybillRegId = QStringLiteral("TTN-0000000118");
const QString RestsQuery = QStringLiteral("rests-query-1");
const QString ShopQuery = QStringLiteral("shop-query-1");
// The form B named in the sample replyrestbcode.xml. A stock position has to carry this id for the
// sample's marks to find it.
const QString MarksFormB = QStringLiteral("FB-000004417120193");
// A request refused with an HTTP error, the document left as it was.
const int Refused = -1;

QByteArray sample(const QString &name)
{
    return XmlTestUtils::readFixture(QStringLiteral("application/records/data/") + name);
}

// Builds one listing entry as the handlers receive it. Without a replyId the guid key is still
// there, with an empty value.
UrlItem entry(const QString &url, const QString &replyId = QString())
{
    return UrlItem{{QStringLiteral("url"), url}, {QStringLiteral("guid"), replyId}};
}

// Counts lines holding the text as a substring; several hits in one line add one.
int countOf(const QStringList &texts, const QString &text)
{
    int count = 0;
    for (const QString &line : texts)
        count += line.contains(text) ? 1 : 0;
    return count;
}

// A consignee's act on the outgoing waybill, with one line.
QByteArray incomingAct(const QString &wbRegId, const QString &identity, const QString &quantity)
{
    // The quantity goes in as the text given, so that "12", "12.0000" and "12.5" reach the reader
    // unchanged. The form-B id is fixed whatever the line's identity is; only the identity ties
    // the line to the waybill.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<ns:Documents Version=\"1.0\" "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                          "xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
                          "xmlns:wa=\"http://fsrar.ru/WEGAIS/ActTTNSingle_v2\">"
                          "<ns:Owner><ns:FSRAR_ID>030000194005</ns:FSRAR_ID></ns:Owner>"
                          "<ns:Document><ns:WayBillAct_v2>"
                          "<wa:Identity>act-118</wa:Identity>"
                          "<wa:Header><wa:IsAccept>Differences</wa:IsAccept>"
                          "<wa:ACTNUMBER>АКТ-118</wa:ACTNUMBER><wa:ActDate>2024-02-09</wa:ActDate>"
                          "<wa:WBRegId>%1</wa:WBRegId><wa:Note>Бой</wa:Note></wa:Header>"
                          "<wa:Content><wa:Position><wa:Identity>%2</wa:Identity>"
                          "<wa:InformF2RegId>FB-0000000000118-1</wa:InformF2RegId>"
                          "<wa:RealQuantity>%3</wa:RealQuantity></wa:Position></wa:Content>"
                          "</ns:WayBillAct_v2></ns:Document></ns:Documents>\n")
        .arg(wbRegId, identity, quantity)
        .toUtf8();
}

// A consignee's act on the outgoing waybill in the format of that version
// (2 or 3): IsAccept as given, the lines "identity:quantity" (form B
// "FB-0000000000118-<identity>"), each with `marks` excise marks in the
// third version.
QByteArray incomingActOf(int version, const QString &wbRegId, const QString &isAccept,
                         const QStringList &lines, int marks)
{
    const QString v = QString::number(version);
    QString content;
    for (const QString &line : lines) {
        // The text before the first colon is the identity, all after it the quantity: "2:0.5000"
        // gives identity 2, form B FB-0000000000118-2 and quantity 0.5000.
        const QString identity = line.section(QLatin1Char(':'), 0, 0);
        content += QStringLiteral("<wa:Position><wa:Identity>%1</wa:Identity>"
                                  "<wa:InformF2RegId>FB-0000000000118-%1</wa:InformF2RegId>"
                                  "<wa:RealQuantity>%2</wa:RealQuantity>")
                       .arg(identity, line.section(QLatin1Char(':'), 1));
        // Without marks the MarkInfo element is left out altogether rather than written empty.
        // Each line gets the same marks, so callers compare only how many there are.
        if (marks > 0) {
            content += QStringLiteral("<wa:MarkInfo>");
            for (const QString &mark : EgaisSamples::exciseMarks(marks))
                content += QStringLiteral("<ce:amc>%1</ce:amc>").arg(mark);
            content += QStringLiteral("</wa:MarkInfo>");
        }
        content += QStringLiteral("</wa:Position>");
    }
    // The version appears in the namespace and in the opening and closing tags, which must agree.
    // The four values are put in by a single arg call, so a percent sign inside the content would
    // not be taken for a place marker.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<ns:Documents Version=\"1.0\" "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                          "xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
                          "xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonV3\" "
                          "xmlns:wa=\"http://fsrar.ru/WEGAIS/ActTTNSingle_v%1\">"
                          "<ns:Owner><ns:FSRAR_ID>030000194005</ns:FSRAR_ID></ns:Owner>"
                          "<ns:Document><ns:WayBillAct_v%1>"
                          "<wa:Identity>act-118</wa:Identity>"
                          "<wa:Header><wa:IsAccept>%2</wa:IsAccept>"
                          "<wa:ACTNUMBER>АКТ-118</wa:ACTNUMBER><wa:ActDate>2024-02-09</wa:ActDate>"
                          "<wa:WBRegId>%3</wa:WBRegId></wa:Header>"
                          "<wa:Content>%4</wa:Content>"
                          "</ns:WayBillAct_v%1></ns:Document></ns:Documents>\n")
        .arg(v, isAccept, wbRegId, content)
        .toUtf8();
}

// The organisation reply with its first organisation given `count` times,
// each under a registration id of its own.
QByteArray organisationReply(int count)
{
    // Cuts the sample at the Clients element and puts the copies between its tags. A count of 0
    // leaves the element there but empty. The copies differ in the registration id alone, so they
    // all share one address, which the address test relies on.
    const QByteArray document = sample(QStringLiteral("replyclient_v2.xml"));
    const int from = document.indexOf("<rc:Clients>") + int(qstrlen("<rc:Clients>"));
    const int to = document.indexOf("</rc:Clients>");
    // The closing bracket in the search text matters: "</rc:Client>" does not match the end tag of
    // the enclosing Clients element.
    const int firstEnd = document.indexOf("</rc:Client>", from) + int(qstrlen("</rc:Client>"));
    const QByteArray client = document.mid(from, firstEnd - from);
    QByteArray clients;
    for (int i = 0; i < count; ++i) {
        QByteArray copy = client;
        // The number has 11 digits and is padded to 12: the first copy gets 020000265230, the
        // third 020000265232.
        copy.replace("020000265227", QByteArray::number(20000265230LL + i).rightJustified(12, '0'));
        clients += copy;
    }
    return document.left(from) + clients + document.mid(to);
}

// The progress messages of the requests are not what a handler says. What
// a handler says goes to the status bar, never in a modal box nor as a busy
// state; the mark "modal!" shows one that would.
QStringList handlerMessages(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy) {
        const ServiceMessage message = arguments.at(0).value<ServiceMessage>();
        // Progress texts are known by their trailing "...", so a handler's own message that ended
        // that way would be left out here as well. Messages with no text are skipped too. The
        // order of the signals is kept.
        if (!message.message.isEmpty() && !message.message.endsWith(QLatin1String("...")))
            texts << (message.isModal || message.isProlonged ? QStringLiteral("modal!") : QString())
                    + message.message;
    }
    return texts;
}

// The sample stock reply with its first position given `count` times, each
// under form-A and form-B ids of its own; the form-B ids in order.
QByteArray manyPositions(int count, QStringList &formBs)
{
    // The sample is split into what precedes its first position, the first position itself, and
    // what follows its last one. All original positions are dropped, and the copies take their
    // place.
    const QByteArray document = sample(QStringLiteral("replyrests_v2.xml"));
    const QByteArray open = "<rst:StockPosition>";
    const QByteArray close = "</rst:StockPosition>";
    const int first = document.indexOf(open);
    const int last = document.lastIndexOf(close) + close.size();
    const QByteArray position
        = document.mid(first, document.indexOf(close, first) + close.size() - first);
    QByteArray positions;
    for (int i = 0; i < count; ++i) {
        // The ids start at 100000000000000, so they keep one width and sort in reply order. Both
        // ids are replaced in each copy; the form-B ids are appended to the caller's list, which
        // should be empty at the start.
        const QByteArray formB = "FB-" + QByteArray::number(100000000000000LL + i);
        formBs << QString::fromLatin1(formB);
        QByteArray copy = position;
        copy.replace("FB-000001234567001", formB);
        copy.replace("FA-000000043416221", "FA-" + QByteArray::number(100000000000000LL + i));
        positions += copy;
    }
    return document.left(first) + positions + document.mid(last);
}

// Warehouse and shop-floor stock share one table and differ in store_kind, so counting the whole
// table would mix the two.
int stockKindCount(int kind)
{
    return DbSql::count(QStringLiteral("store"), QStringLiteral("store_kind = %1").arg(kind));
}

} // namespace

// QtTest runs the private slots in the order they are declared, except init and cleanup, which it
// calls around each of them, and the _data slots, which fill the rows for the test of the same
// name. The private helpers below the slots are not run as tests.
class TestUtmControllerInbox : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tickets_data();
    void tickets();
    void unreadDocumentsDeleted_data();
    void unreadDocumentsDeleted();
    void brokenTicketStays();
    void processingTicketGoesOnceTheActIsRegistered();
    void ticketsOfOneActInOneSecondKeepTheirKeys();
    void ticketsOfOneWaybillInOneSecondKeepTheirKeys();
    void ticketsWithoutAReadableDateAreEachStored_data();
    void ticketsWithoutAReadableDateAreEachStored();
    void ticketListedOverAndOverIsStoredOnce_data();
    void ticketListedOverAndOverIsStoredOnce();
    void refusedQueryIsLogged_data();
    void refusedQueryIsLogged();

    void incomingActLines_data();
    void incomingActLines();
    void incomingActFirstVersion();
    void incomingActOfEachVersion_data();
    void incomingActOfEachVersion();
    void incomingActWithoutWaybill_data();
    void incomingActWithoutWaybill();
    void incomingActMetAgain();

    void storeState_data();
    void storeState();
    void foreignStockReplyStays_data();
    void foreignStockReplyStays();
    void stockReplyWhoseQueryIsUnreadStays();
    void restsDateAgainstStored_data();
    void restsDateAgainstStored();
    void largeStockReply();
    void stockReplyBrokenAfterItsPositions_data();
    void stockReplyBrokenAfterItsPositions();
    void exciseMarks_data();
    void exciseMarks();
    void organisations_data();
    void organisations();
    void productsInsertedThenUpdated();

    void storingFailure_data();
    void storingFailure();
    void storeFailingOnceIsTakenAtTheNextSession_data();
    void storeFailingOnceIsTakenAtTheNextSession();
    void lookUpFailingOnceStoresNoSecondRow_data();
    void lookUpFailingOnceStoresNoSecondRow();
    void addressLookUpFailingStoresNoSecondAddress();
    void incomingActLookUpFailingStoresNoSecondAct();
    void refusedDeletionTakesInOnce_data();
    void refusedDeletionTakesInOnce();
    void readFailingMeanwhileCountsWhereItFailed_data();
    void readFailingMeanwhileCountsWhereItFailed();
    void requestFailure_data();
    void requestFailure();

private:
    // An act of that type stored with that guid; its id.
    int storeAct(int type, const QString &guid);
    // The outgoing waybill, registered under that id (packed line "1",
    // loose line "2"); its id.
    int storeWaybill(const QString &wbRegId);
    void setStockQueries();
    // Prepares the database for a document of that kind ("Ticket-<act
    // type>" for a ticket on a stored act) and gives the document, the type
    // it is listed under and its replyId; empty when the preparation failed.
    QByteArray prepareDocument(const QString &type, QString &listed, QString &replyId);
    // The same, the document then listed in the UTM's inbox; its URL, or
    // an empty one when the preparation failed.
    QString listDocument(const QString &type);
    // Runs the handler of that document type on the entry.
    void process(const QString &type, const UrlItem &item);
    // The argument is the log's size taken before the action, so what the core logged while
    // starting stays out.
    QStringList logSince(int from) const { return m_rig->log().messages().mid(from); }

    // Owns the core, and with it the controller that the next member points to.
    std::unique_ptr<CoreRig> m_rig;
    UtmController *m_controller = nullptr;
    // Filled by processTicket, which adds the waybill tickets it leaves to the synchronisation.
    TicketsList m_waybillTickets;
    // Copies of the acts signalled through actRegIdAssigned, one for each signal, so its size also
    // counts the signals.
    QList<ActItem> m_regIdActs;
};

void TestUtmControllerInbox::init()
{
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
    m_controller = m_rig->startCore()->utmController();
    QVERIFY(m_controller);
    // The test object lives through the whole run, so what the row before collected has to be
    // dropped here; the rig alone does not do it.
    m_waybillTickets.clear();
    m_regIdActs.clear();
    // Connected anew each time, because each rig brings a new controller and the old connection
    // went with the old one. The act is copied, since the signal hands over a reference that may
    // not last beyond the call.
    connect(m_controller, &UtmController::actRegIdAssigned, this,
            [this](ActItem &act) { m_regIdActs << act; });
}

void TestUtmControllerInbox::cleanup()
{
    // The controller is destroyed with the rig, so the pointer is cleared before that.
    m_controller = nullptr;
    m_rig.reset();
}

// Types from ActItem::ChargeOn on use the stock sample, lower ones the waybill sample. An empty
// guid stands for an act not sent yet and leaves its state as the sample has it. The result is the
// row id, above zero on success.
int TestUtmControllerInbox::storeAct(int type, const QString &guid)
{
    ActItem act
        = type >= ActItem::ChargeOn ? EgaisSamples::stockAct(type) : EgaisSamples::waybillAct(type);
    act.guid = guid;
    // One with a guid went to the UTM, which took it: no session sends it
    // again, which would give it another guid.
    if (!guid.isEmpty())
        act.utmState = UtmStoredItem::ProcessedInUtm;
    const int id = DbActsController().insertAct(act);
    return id;
}

int TestUtmControllerInbox::storeWaybill(const QString &wbRegId)
{
    // The sample has two lines that the incoming acts refer to by identity. An empty registration
    // id is allowed and is used to show that empty does not match empty.
    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.wbrId = wbRegId;
    return DbWaybillsController().insertWaybill(waybill);
}

void TestUtmControllerInbox::setStockQueries()
{
    // A stock reply is accepted only when its replyId equals the stored id of the last query of
    // its kind. Without this call the stock handlers pass the sample replies over.
    DbSettingsController settings;
    settings.setLastQueryRests(RestsQuery);
    settings.setLastQueryRestsShop(ShopQuery);
}

void TestUtmControllerInbox::process(const QString &type, const UrlItem &item)
{
    // The types are compared whole, so WayBillAct and WayBillAct_v2 go to different handlers. Only
    // the ticket handler needs more than the entry: it also gets the list for waybill tickets.
    if (type == QLatin1String("Ticket"))
        m_controller->processTicket(item, m_waybillTickets);
    else if (type == QLatin1String("WayBillAct"))
        m_controller->processIncomingAct(item);
    else if (type == QLatin1String("WayBillAct_v2"))
        m_controller->processIncomingAct_v2(item);
    else if (type == QLatin1String("ReplyRests_v2"))
        m_controller->processRests(item);
    else if (type == QLatin1String("ReplyRestsShop_v2"))
        m_controller->processRestsShop(item);
    else if (type == QLatin1String("ReplyRestBCode"))
        m_controller->processRestBarcodes(item);
    else if (type == QLatin1String("ReplyAP_v2"))
        m_controller->processAp(item);
    else if (type == QLatin1String("ReplyClient_v2"))
        m_controller->processPartner(item);
    else if (type == QLatin1String("CryptoTicket"))
        m_controller->processCryptoTicket(item);
    else if (type == QLatin1String("TTNHISTORYF2REG"))
        m_controller->processTtnHistoryReg(item);
    else
        QFAIL(qPrintable(type));
}

QByteArray TestUtmControllerInbox::prepareDocument(const QString &type, QString &listed,
                                                   QString &replyId)
{
    // Done for each kind of document, though the stock replies alone need the query ids. State 1
    // is the starting point for the states expected later: 3 after the warehouse stock, 2 after
    // the shop floor's.
    setStockQueries();
    if (!DbStoreController::setStoreState(1))
        return QByteArray();
    listed = type;
    replyId.clear();
    if (type.startsWith(QLatin1String("Ticket"))) {
        // "Ticket-" has 7 characters, so "Ticket-5" gives act type 5. The number only picks the
        // act here; the document is listed under plain "Ticket".
        const int actType = type.mid(7).toInt();
        if (storeAct(actType, ActGuid) <= 0)
            return QByteArray();
        FakeUtm::Ticket ticket;
        ticket.docType
            = actType == 1 ? QStringLiteral("WayBillAct_v2") : QStringLiteral("ActWriteOff_v2");
        // The ticket for a stock act is an operation ticket, as a merely accepted one is not
        // stored for such an act. A waybill act's ticket is stored without being one. Both carry a
        // registration id, but only the stock act takes it over.
        ticket.operation = actType != 1;
        ticket.regId = QStringLiteral("0100000000000000123");
        listed = QStringLiteral("Ticket");
        replyId = ActGuid;
        return FakeUtm::ticket(ticket);
    }
    // The form-B id and line "1" refer to the waybill stored here; without that waybill the act
    // would stay in the UTM. Quantity 12 reads without a warning for this packed line.
    if (type == QLatin1String("WayBillAct_v2"))
        return storeWaybill(WaybillRegId) > 0 ? incomingAct(WaybillRegId, "1", "12") : QByteArray();
    if (type == QLatin1String("ReplyRests_v2")) {
        replyId = RestsQuery;
        return sample(QStringLiteral("replyrests_v2.xml"));
    }
    if (type == QLatin1String("ReplyRestsShop_v2")) {
        replyId = ShopQuery;
        return sample(QStringLiteral("replyrestsshop_v2.xml"));
    }
    if (type == QLatin1String("ReplyRestBCode")) {
        // Marks are stored against a stock position with the same form B, so that position is
        // saved first. The date of this stock is earlier than the one in the sample stock reply.
        Store store;
        store.restsDate = QDateTime(QDate(2024, 3, 1), QTime(9, 0));
        store.positions << stockPosition(MarksFormB, QStringLiteral("0150320000003476153"), 6);
        if (!DbStoreController().saveStore(store, StoreItem::Stock))
            return QByteArray();
        return sample(QStringLiteral("replyrestbcode.xml"));
    }
    if (type == QLatin1String("ReplyAP_v2"))
        return sample(QStringLiteral("replyap_v2.xml"));
    // What is left is the organisation reply, with two organisations. A type with no branch above
    // ends up here as well, so a new kind needs its own branch before this line.
    return organisationReply(2);
}

QString TestUtmControllerInbox::listDocument(const QString &type)
{
    QString listed;
    QString replyId;
    // The out parameters are set even when the preparation fails; only the empty document tells of
    // a failure, and then nothing is listed in the UTM.
    const QByteArray document = prepareDocument(type, listed, replyId);
    return document.isEmpty() ? QString() : m_rig->utm().addIncoming(listed, document, replyId);
}

// Stored acts: 0 none, else the type of an act stored under ActGuid.
// Reply ids: the act's guid, another one or none (an unsent act with an
// empty guid is stored then).
void TestUtmControllerInbox::tickets_data()
{
    QTest::addColumn<QString>("docType");
    QTest::addColumn<bool>("operation");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<int>("actType");
    QTest::addColumn<QString>("replyId");
    QTest::addColumn<int>("ticketRows"); // act_tickets
    QTest::addColumn<int>("listed"); // handed to the synchronisation
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("message"); // empty: none
    QTest::addColumn<bool>("regId"); // recorded and signalled once
    QTest::addColumn<QString>("logLine");

    const QString ok = QStringLiteral("Документ успешно принят");
    const QString licence = QStringLiteral(
        "Отказ: у организации-получателя НЕТ ДЕЙСТВУЮЩЕЙ ЛИЦЕНЗИИ на оборот продукции");
    const QString ignored = QStringLiteral("Проигнорирован неоперационный тикет на накладную");

    // The three waybill rows show when a ticket goes to the synchronisation: a plain acceptance is
    // ignored and logged, while a rejection or an operation ticket is handed on. In all three the
    // ticket stays in the UTM and nothing is written by this handler.
    QTest::newRow("waybill, accepted") << "WayBill_v2" << false << true << ok << 0 << ActGuid << 0
                                       << 0 << false << "" << false << ignored;
    QTest::newRow("waybill, rejected") << "WayBill_v2" << false << false << ok << 0 << ActGuid << 0
                                       << 1 << false << "" << false << "";
    QTest::newRow("waybill, operation")
        << "WAYBILL" << true << true << ok << 0 << ActGuid << 0 << 1 << false << "" << false << "";
    QTest::newRow("waybill act") << "WayBillAct_v2" << false << true << ok << 1 << ActGuid << 1 << 0
                                 << true << "" << false << "";
    // EGAIS's text about a missing licence is turned into a short message for the user; the ticket
    // itself is stored and deleted like other ones.
    QTest::newRow("waybill act, no licence")
        << "WayBillAct_v2" << false << false << licence << 1 << ActGuid << 1 << 0 << true
        << "У организации нет действующей лицензии." << false << "";
    // The comment holds both the repeal by the shipper and the licence phrase, in capitals. No
    // licence message is expected: the repeal is what counts there.
    QTest::newRow("waybill act, repealed, in capitals")
        << "WayBillAct" << false << false
        << "ДАННАЯ ТТН ОТМЕНЕНА ОТПРАВИТЕЛЕМ, НЕТ ДЕЙСТВУЮЩЕЙ ЛИЦЕНЗИИ" << 1 << ActGuid << 1 << 0
        << true << "" << false << "";
    QTest::newRow("waybill act, act unknown")
        << "WayBillAct_v2" << false << true << ok << 1 << "other-guid" << 0 << 0 << false << ""
        << false << "";
    // tickets() stores an act with an empty guid for this row. An empty replyId must not be taken
    // as naming that act.
    QTest::newRow("waybill act, empty replyId") << "WayBillAct_v2" << false << true << ok << 1 << ""
                                                << 0 << 0 << false << "" << false << "";
    // For stock acts the operation ticket and the rejection are final: the ticket is stored and
    // deleted, and the registration id goes to the act. The plain acceptance below is not final;
    // it stays in the UTM with nothing stored.
    QTest::newRow("write-off, operation") << "ActWriteOff_v2" << true << true << ok << 5 << ActGuid
                                          << 1 << 0 << true << "" << true << "";
    QTest::newRow("write-off, rejected") << "ActWriteOff_v2" << false << false << ok << 5 << ActGuid
                                         << 1 << 0 << true << "" << true << "";
    QTest::newRow("write-off, accepted") << "ActWriteOff_v2" << false << true << ok << 5 << ActGuid
                                         << 0 << 0 << false << "" << false << "";
    QTest::newRow("transfer to shop, operation") << "TransferToShop" << true << true << ok << 8
                                                 << ActGuid << 1 << 0 << true << "" << true << "";
    // A repeal request settles with the plain verdict, accepted or rejected, and takes no
    // registration id from its ticket. In this it behaves like a waybill act, not like the stock
    // acts around it.
    QTest::newRow("repeal request, accepted") << "RequestRepealWB" << false << true << ok << 10
                                              << ActGuid << 1 << 0 << true << "" << false << "";
    QTest::newRow("repeal request, rejected") << "RequestRepealWB" << false << false << ok << 10
                                              << ActGuid << 1 << 0 << true << "" << false << "";
    // A repeal request that names no act here (one the maker's server
    // ordered whose act could not be stored): EGAIS's verdict on it (a
    // second request for a waybill refused, say) is told in the log, and the
    // ticket stays in the UTM.
    QTest::newRow("repeal request, act unknown")
        << "RequestRepealWB" << false << false << ok << 10 << "other-guid" << 0 << 0 << false << ""
        << false << "Ответ ЕГАИС на запрос распроведения other-guid не относится ни к одному акту";
    QTest::newRow("fixation, operation") << "ActFixBarCode" << true << true << ok << 11 << ActGuid
                                         << 1 << 0 << true << "" << true << "";
    QTest::newRow("fixation, accepted") << "ActFixBarCode" << false << true << ok << 11 << ActGuid
                                        << 0 << 0 << false << "" << false << "";
    QTest::newRow("unfixation, rejected") << "ActUnFixBarCode" << false << false << ok << 12
                                          << ActGuid << 1 << 0 << true << "" << true << "";
    QTest::newRow("charge-on, act unknown") << "ActChargeOn_v2" << true << true << ok << 4
                                            << "other-guid" << 0 << 0 << false << "" << false << "";
    QTest::newRow("charge-on, empty replyId") << "ActChargeOn_v2" << true << true << ok << 4 << ""
                                              << 0 << 0 << false << "" << false << "";
    // The answer to a query for a waybill belongs to no act. Its comment is shown to the user as
    // it came, tags included, and the ticket is deleted with no row stored.
    QTest::newRow("resend query") << "QueryResendDoc" << false << true << "<b>ТТН найдена</b>" << 0
                                  << ActGuid << 0 << 0 << true
                                  << "Ответ на запрос накладной: <b>ТТН найдена</b>" << false
                                  << "Получен тикет на запрос накладной";
    QTest::newRow("document-flow version")
        << "InfoVersionTTN" << false << true << ok << 0 << ActGuid << 0 << 0 << true << "" << false
        << "Получен тикет на запрос о смене версии документооборота";
    // An unknown type is logged and left in the UTM, so a ticket that cannot be interpreted is not
    // lost.
    QTest::newRow("unknown type") << "ActInventory" << true << true << ok << 0 << ActGuid << 0 << 0
                                  << false << "" << false << "Неподдерживаемый тип тикета";
}

void TestUtmControllerInbox::tickets()
{
    QFETCH(QString, docType);
    QFETCH(bool, operation);
    QFETCH(bool, accepted);
    QFETCH(QString, comment);
    QFETCH(int, actType);
    QFETCH(QString, replyId);
    QFETCH(int, ticketRows);
    QFETCH(int, listed);
    QFETCH(bool, deleted);
    QFETCH(QString, message);
    QFETCH(bool, regId);
    QFETCH(QString, logLine);

    int actId = -1;
    if (actType > 0) {
        // The act is stored under ActGuid even when the row's replyId is "other-guid", so that the
        // ticket points past it; with an empty replyId the act gets an empty guid.
        actId = storeAct(actType, replyId.isEmpty() ? QString() : ActGuid);
        QVERIFY(actId > 0);
    }

    FakeUtm::Ticket ticket;
    ticket.docType = docType;
    ticket.operation = operation;
    ticket.accepted = accepted;
    ticket.comment = comment;
    ticket.transportId = ActGuid;
    ticket.regId = QStringLiteral("0100000000000000123");
    const QString url
        = m_rig->utm().addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ticket), replyId);

    QSignalSpy messages(m_controller, &UtmController::utmMessage);
    const int logFrom = m_rig->log().messages().size();
    // The handler is called directly and not through a synchronisation, so the waybill tickets it
    // hands on stay in the list and can be checked.
    m_controller->processTicket(entry(url, replyId), m_waybillTickets);
    const QStringList log = logSince(logFrom);

    QCOMPARE(DbSql::count(QStringLiteral("act_tickets")), ticketRows);
    if (ticketRows > 0) {
        // The table starts empty, so the one ticket can be read without a condition.
        QCOMPARE(DbSql::value(QStringLiteral("select id_act from act_tickets")),
                 QString::number(actId));
        QCOMPARE(DbSql::value(QStringLiteral("select utm_url from act_tickets")), url);
    }
    QCOMPARE(m_waybillTickets.size(), listed);
    if (listed > 0)
        QCOMPARE(m_waybillTickets.first().utmUrl, url);
    QCOMPARE(!m_rig->utm().hasDocument(url), deleted);
    QCOMPARE(handlerMessages(messages), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(m_regIdActs.size(), regId ? 1 : 0);
    if (regId) {
        QCOMPARE(m_regIdActs.first().localId, actId);
        QCOMPARE(m_regIdActs.first().regId, ticket.regId);
    }
    // The ticket carries a registration id in each row, so an empty one in the database shows that
    // the handler decided not to record it. Where it is recorded, the signal and the stored act
    // have to agree.
    if (actId > 0)
        QCOMPARE(DbActsController().loadAct(actId).regId, regId ? ticket.regId : QString());
    // An empty logLine means the log is not checked in that row, not that it has to be silent.
    if (!logLine.isEmpty())
        QCOMPARE(countOf(log, logLine), 1);
}

void TestUtmControllerInbox::unreadDocumentsDeleted_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("crypto ticket") << "CryptoTicket"
                                   << "Получен криптотикет";
    QTest::newRow("movement history") << "TTNHISTORYF2REG"
                                      << "Получена история движения товаров";
}

void TestUtmControllerInbox::unreadDocumentsDeleted()
{
    QFETCH(QString, type);
    QFETCH(QString, logLine);
    // The body is broken on purpose. These handlers delete the document without reading it, so its
    // content must not matter.
    const QString url = m_rig->utm().addIncoming(type, "<broken", QStringLiteral("reply-9"));
    const int logFrom = m_rig->log().messages().size();
    QSignalSpy idle(m_controller, &UtmController::idle);
    process(type, entry(url, QStringLiteral("reply-9")));

    QVERIFY(!m_rig->utm().hasDocument(url));
    // Run on its own, the handler frees the UTM once, at its end.
    QCOMPARE(idle.count(), 1);
    QVERIFY(!m_controller->isBusy());
    const QList<FakeUtm::Request> requests = m_rig->utm().requests();
    // A single request, the deletion, proves that the document was not fetched first.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("DELETE"));
    const QStringList log = logSince(logFrom);
    // The log line is compared with its URL and GUID, the one trace left of a document that is
    // deleted unread.
    QCOMPARE(countOf(log, logLine + QLatin1Char(' ') + url + QStringLiteral("\nGUID: reply-9")), 1);
}

void TestUtmControllerInbox::brokenTicketStays()
{
    QVERIFY(storeAct(ActItem::WriteOff, ActGuid) > 0);
    FakeUtm::Ticket ticket;
    ticket.docType = QStringLiteral("ActWriteOff_v2");
    ticket.operation = true;
    ticket.regId = QStringLiteral("0100000000000000123");
    const QString url
        = m_rig->utm().addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ticket), ActGuid);
    // The broken answer is served for one fetch only, so the second call below gets the ticket
    // whole.
    m_rig->utm().addFault(FakeUtm::Fault::of(FakeUtm::Fault::MalformedBody, "/opt/out/Ticket", 1));
    QSignalSpy errors(m_controller, &UtmController::utmError);
    const int logFrom = m_rig->log().messages().size();

    m_controller->processTicket(entry(url, ActGuid), m_waybillTickets);
    // Nothing of a ticket that does not parse may be stored or signalled, and above all it must
    // not be deleted: the UTM's copy is what the next try reads.
    QVERIFY(m_rig->utm().hasDocument(url));
    QCOMPARE(DbSql::count(QStringLiteral("act_tickets")), 0);
    QCOMPARE(m_regIdActs.size(), 0);
    QCOMPARE(errors.count(), 1);
    QVERIFY(m_controller->hasError());
    QVERIFY(countOf(logSince(logFrom), url) > 0);

    // The error left by the first call does not keep the second from working: the same ticket is
    // now stored, signalled and deleted.
    m_controller->processTicket(entry(url, ActGuid), m_waybillTickets);
    QVERIFY(!m_rig->utm().hasDocument(url));
    QCOMPARE(m_regIdActs.size(), 1);
}

void TestUtmControllerInbox::processingTicketGoesOnceTheActIsRegistered()
{
    const int actId = storeAct(ActItem::ChargeOn, ActGuid);
    QVERIFY(actId > 0);
    // EGAIS took the act for processing: nothing to store, nothing more to
    // wait for once the act has its registration id.
    FakeUtm::Ticket ticket;
    // Accepted and without an operation, this ticket is not final for a stock act, so the first
    // call leaves it in the UTM. Its transportId and replyId both name the act.
    ticket.docType = QStringLiteral("ActChargeOn_v2");
    ticket.transportId = ActGuid;
    const QString url
        = m_rig->utm().addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ticket), ActGuid);

    m_controller->processTicket(entry(url, ActGuid), m_waybillTickets);
    QVERIFY(m_rig->utm().hasDocument(url));

    // The registration id now comes from elsewhere, as if another ticket had brought it. The
    // waiting ticket has nothing more to tell and is deleted on the next call, with no row and no
    // second signal.
    QVERIFY(DbActsController().setRegId(actId, QStringLiteral("0100000000000000123")));
    m_controller->processTicket(entry(url, ActGuid), m_waybillTickets);
    QVERIFY(!m_rig->utm().hasDocument(url));
    QCOMPARE(DbSql::count(QStringLiteral("act_tickets")), 0);
    QCOMPARE(m_regIdActs.size(), 0);
    QCOMPARE(DbActsController().loadAct(actId).regId, QStringLiteral("0100000000000000123"));
    QVERIFY(!m_controller->hasError());
}

// EGAIS's tickets on one act may share their second: each is stored under a
// second of its own, so that the maker's server's verdict, which names a
// ticket by its act and time, finds each of them.
void TestUtmControllerInbox::ticketsOfOneActInOneSecondKeepTheirKeys()
{
    QVERIFY(storeAct(ActItem::Confirmation, ActGuid) > 0);
    QVERIFY(DbSql::exec(QStringLiteral("update acts set srv_state = 1")));
    // The tickets differ in their comment but share the default date, so the comment is what tells
    // them from a repeat of one ticket.
    for (const char *comment : {"Документ успешно принят", "Проведен", "Распроведен"}) {
        FakeUtm::Ticket ticket;
        ticket.docType = QStringLiteral("WayBillAct_v2");
        ticket.comment = QString::fromUtf8(comment);
        m_rig->utm().addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ticket), ActGuid);
    }
    QVERIFY(m_controller->syncDocuments());
    // The UTM lists them again: each is found where it was stored.
    for (const QString &url : m_rig->utm().incomingUrls())
        m_controller->processTicket(entry(url, ActGuid), m_waybillTickets);

    const QStringList times
        = DbSql::rows(QStringLiteral("select conclusion_date from act_tickets order by id"));
    // The first ticket keeps its second, 10:20:30; the next finds that taken and gets :31, the
    // third :32. The true times are changed by up to two seconds to keep the keys apart.
    QCOMPARE(times,
             QStringList({"2024-03-01 10:20:30", "2024-03-01 10:20:31", "2024-03-01 10:20:32"}));
    SrvQueue queue;
    for (const QString &time : times) {
        DocsStompResponse verdict;
        verdict.setStatus(1);
        // The verdict names the ticket by the act's guid and the stored time in milliseconds since
        // the epoch. The three times lie 1000 ms apart, so each key finds one row; had they been
        // stored with one time, the three keys would be equal.
        verdict.setLocalGuid(
            QStringLiteral("1234567_%1_%2")
                .arg(ActGuid)
                .arg(QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                         .toMSecsSinceEpoch()));
        queue.actTicketStateChanged(verdict);
    }
    QCOMPARE(DbSql::rows(QStringLiteral("select srv_state from act_tickets order by id")),
             QStringList({"1", "1", "1"}));
}

// EGAIS's tickets on one waybill may share their second (the consignee's
// act and the shipper's repeal of it): each is stored under a second of its
// own, so that the maker's server's verdict, which names a ticket by the
// waybill's registration id and time, finds each of them. Waybill tickets
// stay in the UTM: each is found again where it was stored.
void TestUtmControllerInbox::ticketsOfOneWaybillInOneSecondKeepTheirKeys()
{
    QVERIFY(storeWaybill(WaybillRegId) > 0);
    QVERIFY(DbSql::exec(QStringLiteral("update docs set srv_state = 1")));
    for (const char *operation : {"Confirm", "UnConfirm", "Cancel"}) {
        FakeUtm::Ticket ticket;
        ticket.docType = QStringLiteral("WayBill");
        ticket.operation = true;
        ticket.operationName = QString::fromLatin1(operation);
        ticket.regId = WaybillRegId;
        ticket.comment = QStringLiteral("Операция %1").arg(QString::fromLatin1(operation));
        // No replyId is given: a waybill's ticket is tied to the waybill by the registration id
        // inside it.
        m_rig->utm().addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ticket));
    }
    QVERIFY(m_controller->syncDocuments());
    // Run twice on purpose. The tickets are still listed the second time, and a ticket taken for a
    // new one would get the next free second and a fourth row.
    QVERIFY(m_controller->syncDocuments());

    const QStringList times
        = DbSql::rows(QStringLiteral("select conclusion_date from doc_tickets order by id"));
    QCOMPARE(times,
             QStringList({"2024-03-01 10:20:30", "2024-03-01 10:20:31", "2024-03-01 10:20:32"}));
    SrvQueue queue;
    int state = 1;
    for (const QString &time : times) {
        DocsStompResponse verdict;
        // The states go 1, 2, 3, so a verdict that reached the wrong ticket would show in the
        // final order. With one state for all it would not.
        verdict.setStatus(state++);
        verdict.setLocalGuid(
            QStringLiteral("1234567_%1_%2")
                .arg(WaybillRegId)
                .arg(QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                         .toMSecsSinceEpoch()));
        // The key has the waybill's registration id where an act's key has the guid; the time is
        // built in the same way.
        queue.waybillTicketStateChanged(verdict);
    }
    QCOMPARE(DbSql::rows(QStringLiteral("select srv_state from doc_tickets order by id")),
             QStringList({"1", "2", "3"}));
}

void TestUtmControllerInbox::ticketsWithoutAReadableDateAreEachStored_data()
{
    QTest::addColumn<bool>("waybill"); // else a waybill act
    QTest::addColumn<QString>("dateText"); // the ticket's date element
    QTest::addColumn<int>("count");

    for (const int count : {2, 3}) {
        // An unreadable date is given in two shapes: for acts the usual layout with a day and an
        // hour that do not exist, for waybills a different layout. The counts 2 and 3 cover both a
        // pair and a longer run of tickets with no time to tell them apart.
        QTest::addRow("act, %d with an empty date", count) << false << "" << count;
        QTest::addRow("act, %d with an unreadable date", count)
            << false << "2024-02-30T25:61:00" << count;
        QTest::addRow("waybill, %d with an empty date", count) << true << "" << count;
        QTest::addRow("waybill, %d with an unreadable date", count)
            << true << "01.03.2024 10:20:30" << count;
    }
}

// EGAIS's tickets of one document whose date does not read (the
// conclusion's or the operation's), each with a comment of its own: each is
// stored once, without a date, and the synchronisation ends; run again, it
// stores none twice.
void TestUtmControllerInbox::ticketsWithoutAReadableDateAreEachStored()
{
    QFETCH(bool, waybill);
    QFETCH(QString, dateText);
    QFETCH(int, count);

    if (waybill)
        QVERIFY(storeWaybill(WaybillRegId) > 0);
    else
        QVERIFY(storeAct(ActItem::Confirmation, ActGuid) > 0);
    QStringList stored;
    for (int i = 0; i < count; ++i) {
        FakeUtm::Ticket ticket;
        ticket.dateText = dateText;
        // With no date to go by, the comment is what keeps the tickets of one document apart, so
        // each gets its own number.
        ticket.comment = QStringLiteral("Отказ %1").arg(i);
        ticket.accepted = false;
        if (waybill) {
            ticket.docType = QStringLiteral("WayBill");
            ticket.operation = true;
            ticket.regId = WaybillRegId;
        } else {
            ticket.docType = QStringLiteral("WayBillAct_v2");
        }
        // An act's ticket finds its act by the replyId, a waybill's by the registration id in the
        // ticket, so the latter is listed without one.
        m_rig->utm().addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ticket),
                                 waybill ? QString() : ActGuid);
        stored << QStringLiteral("|") + ticket.comment;
    }
    // Tickets that share a second are moved to a free one, but these have no time to move on from.
    // The guard keeps a synchronisation that does not end from holding up the whole run.
    HangGuard guard("tickets without a readable date");
    QVERIFY(m_controller->syncDocuments());
    QVERIFY(m_controller->syncDocuments());

    // The query writes NULL out as the word, so the expected "|Отказ 0" also shows that the
    // missing date is stored as an empty text and not as NULL. Sorted by id, the rows have to
    // follow the order of the listing.
    QCOMPARE(DbSql::rows(QStringLiteral("select ifnull(conclusion_date, 'NULL') || '|' || comment "
                                        "from %1 order by id")
                             .arg(waybill ? "doc_tickets" : "act_tickets")),
             stored);
}

void TestUtmControllerInbox::ticketListedOverAndOverIsStoredOnce_data()
{
    QTest::addColumn<bool>("waybill"); // else a waybill act
    QTest::addColumn<QString>("dateText"); // the ticket's date element
    QTest::addColumn<QString>("storedDate");

    // Both kinds of document are tried with and without a date. The dated ticket has to keep its
    // own second: its copies are the same ticket, so none of them may push it on.
    for (const bool waybill : {false, true}) {
        const char *kind = waybill ? "waybill" : "act";
        QTest::addRow("%s, dated", kind) << waybill << "2024-03-01T10:20:30"
                                         << "2024-03-01 10:20:30";
        QTest::addRow("%s, without a date", kind) << waybill << ""
                                                  << "";
    }
}

// A listing of the UTM that names one ticket over and over: the
// synchronisation ends, and the ticket is stored once.
void TestUtmControllerInbox::ticketListedOverAndOverIsStoredOnce()
{
    QFETCH(bool, waybill);
    QFETCH(QString, dateText);
    QFETCH(QString, storedDate);

    if (waybill)
        QVERIFY(storeWaybill(WaybillRegId) > 0);
    else
        QVERIFY(storeAct(ActItem::Confirmation, ActGuid) > 0);
    FakeUtm::Ticket ticket;
    ticket.dateText = dateText;
    ticket.comment = QStringLiteral("Отказ");
    ticket.accepted = false;
    if (waybill) {
        ticket.docType = QStringLiteral("WayBill");
        ticket.operation = true;
        ticket.regId = WaybillRegId;
    } else {
        ticket.docType = QStringLiteral("WayBillAct_v2");
    }
    const QString replyId = waybill ? QString() : ActGuid;
    const QString url
        = m_rig->utm().addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ticket), replyId);
    // Together with the entry made by addIncoming the listing names the ticket 201 times under one
    // URL.
    for (int i = 0; i < 200; ++i)
        m_rig->utm().addListingEntry(true, url, replyId);

    // An act's ticket goes from the UTM once stored: the copies listed after
    // it are no longer served, and are told as left, not waited for.
    HangGuard guard("one ticket listed over and over");
    // The return value differs by kind: a waybill's ticket stays in the UTM, so each copy can
    // still be served and the run succeeds, while for an act the copies point at a document
    // already deleted and the run reports false. The second run meets the same listing and ends
    // the same way.
    QCOMPARE(m_controller->syncDocuments(), waybill);
    QCOMPARE(m_controller->syncDocuments(), waybill);

    QCOMPARE(DbSql::rows(QStringLiteral("select ifnull(conclusion_date, 'NULL') || '|' || comment "
                                        "from %1")
                             .arg(waybill ? "doc_tickets" : "act_tickets")),
             QStringList{storedDate + QStringLiteral("|Отказ")});
}

void TestUtmControllerInbox::refusedQueryIsLogged_data()
{
    QTest::addColumn<QString>("docType");
    QTest::addColumn<bool>("accepted");
    // The query types whose refusal is logged. The two rows below show the limits: an accepted
    // query gives no warning, and neither does a refused one of a type not in this list.
    for (const char *query :
         {"QueryRests_v2", "QueryRestsShop_v2", "QueryClients_v2", "QueryAP_v2", "QueryRestBCode"})
        QTest::newRow(query) << QString::fromLatin1(query) << false;
    QTest::newRow("stock query accepted") << "QueryRests_v2" << true;
    QTest::newRow("another type refused") << "QueryBarcode" << false;
}

// EGAIS refuses a query the program sent (stock, organisations, products,
// the marks of a form B): no reply will come, and the log tells why with
// EGAIS's comment, as other refusals are told. The ticket has nothing to
// store and stays in the UTM, unfetched by later runs.
void TestUtmControllerInbox::refusedQueryIsLogged()
{
    QFETCH(QString, docType);
    QFETCH(bool, accepted);
    FakeUtm::Ticket ticket;
    ticket.docType = docType;
    ticket.accepted = accepted;
    ticket.comment = QStringLiteral("Запрос отклонен: превышено число запросов за сутки");
    const QString url = m_rig->utm().addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(ticket));
    const int warningsFrom = m_rig->log().warnings().size();
    QVERIFY(m_controller->syncDocuments());
    // The second run checks that the warning is not repeated and that the ticket, though still
    // listed, is not fetched again.
    QVERIFY(m_controller->syncDocuments());

    const QStringList warnings = m_rig->log().warnings().mid(warningsFrom);
    // Mirrors the rows: a warning is due for a refusal unless the type is the one outside the
    // list.
    const bool told = !accepted && docType != QLatin1String("QueryBarcode");
    QCOMPARE(
        countOf(
            warnings,
            QStringLiteral("ЕГАИС отклонил запрос %1 (%2): %3").arg(docType, url, ticket.comment)),
        told ? 1 : 0);
    QVERIFY(m_rig->utm().hasDocument(url));
    int fetches = 0;
    // Counts the fetches of this ticket by its path, leaving out the requests for the listing. One
    // is expected for the two runs together.
    for (const FakeUtm::Request &request : m_rig->utm().requests())
        fetches += request.method == "GET" && request.path == QUrl(url).path() ? 1 : 0;
    QCOMPARE(fetches, 1);
    QCOMPARE(DbSql::count(QStringLiteral("act_tickets"))
                 + DbSql::count(QStringLiteral("doc_tickets")),
             0);
}

void TestUtmControllerInbox::incomingActLines_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("reading");
    QTest::addColumn<uint>("quantity");
    QTest::addColumn<QString>("alcCode"); // empty: no product
    QTest::addColumn<bool>("warning");

    // The products of the sample waybill's lines: identity "1" is the packed one, counted in whole
    // pieces, and "2" the loose one, counted in ten-thousandths.
    const ProductItem packed = EgaisSamples::packedProduct();
    const ProductItem loose = EgaisSamples::unpackedProduct();
    QTest::newRow("packed") << "1"
                            << "12" << 12u << packed.egaisCode << false;
    QTest::newRow("packed, 4 decimals") << "1"
                                        << "12.0000" << 12u << packed.egaisCode << false;
    // Loose goods are kept as an integer of ten-thousandths: 0.5000 becomes 5000. Read the way
    // packed goods are, it would come out as 0.
    QTest::newRow("loose") << "2"
                           << "0.5000" << 5000u << loose.egaisCode << false;
    // A packed line cannot hold half a piece: 12.5 is cut to 12 and a warning is logged, but the
    // act is still stored.
    QTest::newRow("packed, fraction") << "1"
                                      << "12.5" << 12u << packed.egaisCode << true;
    // With no waybill line there is no product to say how to count. The quantity is then read like
    // loose goods, 5 as 50000, with an empty product code and a warning.
    QTest::newRow("not on the waybill") << "9"
                                        << "5" << 50000u << "" << true;
}

void TestUtmControllerInbox::incomingActLines()
{
    QFETCH(QString, identity);
    QFETCH(QString, reading);
    QFETCH(uint, quantity);
    QFETCH(QString, alcCode);
    QFETCH(bool, warning);

    const int waybillId = storeWaybill(WaybillRegId);
    QVERIFY(waybillId > 0);
    const QByteArray document = incomingAct(WaybillRegId, identity, reading);
    // Checks the test's own document first, so that a mistake in building it is not taken for one
    // in the handler.
    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    const QString url = m_rig->utm().addIncoming(QStringLiteral("WayBillAct_v2"), document,
                                                 QStringLiteral("reply-1"));

    const int warningsFrom = m_rig->log().warnings().size();
    m_controller->processIncomingAct_v2(entry(url, QStringLiteral("reply-1")));

    QVERIFY(!m_rig->utm().hasDocument(url));
    QCOMPARE(DbSql::count(QStringLiteral("acts")), 1);
    // Exactly one act is in the table by now, so its id can be read without a condition.
    const ActItem act
        = DbActsController().loadAct(DbSql::value(QStringLiteral("select id from acts")).toInt());
    QCOMPARE(act.docLocalId, waybillId);
    QCOMPARE(act.utmState, qint32(UtmStoredItem::LoadedFromUtm));
    QCOMPARE(act.utmUrl, url);
    QCOMPARE(act.positions.size(), 1);
    QCOMPARE(act.positions.first().quantity, quint32(quantity));
    QCOMPARE(act.positions.first().product.egaisCode, alcCode);
    // The quantity is read from the act's map form as well, which has to carry the same number as
    // the field.
    QCOMPARE(act.toVariantMap()
                 .value(QStringLiteral("positions"))
                 .toList()
                 .value(0)
                 .toMap()
                 .value(QStringLiteral("quantity"))
                 .toUInt(),
             quantity);
    const QStringList warnings = m_rig->log().warnings().mid(warningsFrom);
    QCOMPARE(warnings.size(), warning ? 1 : 0);
    if (warning) {
        // The warning has to name both the act's number and the line's identity, so that the user
        // can find the line.
        QVERIFY(warnings.first().contains(QStringLiteral("АКТ-118")));
        QVERIFY(warnings.first().contains(identity));
    }
}

void TestUtmControllerInbox::incomingActFirstVersion()
{
    // The id is the one named in the sample act, which finds its waybill through it. The sample's
    // lines are read against this waybill: 22 packed pieces and 5000 ten-thousandths of the loose
    // product.
    const int waybillId = storeWaybill(QStringLiteral("TTN-0000042016"));
    QVERIFY(waybillId > 0);
    const QString url = m_rig->utm().addIncoming(QStringLiteral("WayBillAct"),
                                                 sample(QStringLiteral("waybillact_v1.xml")));
    m_controller->processIncomingAct(entry(url));

    QVERIFY(!m_rig->utm().hasDocument(url));
    const ActItem act
        = DbActsController().loadAct(DbSql::value(QStringLiteral("select id from acts")).toInt());
    QCOMPARE(act.docLocalId, waybillId);
    QCOMPARE(act.positions.size(), 2);
    QCOMPARE(act.positions.at(0).quantity, 22u);
    QCOMPARE(act.positions.at(1).quantity, 5000u);
}

// A consignee's act is read as the format it came in: the third names
// its lines' form B as the second does, and says "Differences" itself, so
// that an act accepting the waybill stays one whatever lines it lists.
void TestUtmControllerInbox::incomingActOfEachVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("isAccept");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("marks");
    QTest::addColumn<int>("type");

    // Shortens the rows below. The act types are cast to int because a row's values have to match
    // the column's declared type exactly.
    typedef QStringList L;
    QTest::newRow("v2 accepted") << 2 << "Accepted" << L() << 0 << int(ActItem::Confirmation);
    // Lines listed in an accepting act do not turn it into one with differences: the type comes
    // from IsAccept. The lines themselves still have to be stored.
    QTest::newRow("v2 accepted, its lines listed")
        << 2 << "Accepted" << L{"1:12", "2:0.5000"} << 0 << int(ActItem::Confirmation);
    QTest::newRow("v2 differences")
        << 2 << "Differences" << L{"1:11", "2:0.2500"} << 0 << int(ActItem::Discrepancy);
    QTest::newRow("v2 rejected") << 2 << "Rejected" << L() << 0 << int(ActItem::Rejection);
    QTest::newRow("v3 accepted") << 3 << "Accepted" << L() << 0 << int(ActItem::Confirmation);
    QTest::newRow("v3 accepted, its lines listed")
        << 3 << "Accepted" << L{"1:12", "2:0.5000"} << 0 << int(ActItem::Confirmation);
    // The one row with marks: a line of 10 pieces with 2 marks attached. It shows that the marks
    // are read from the third version.
    QTest::newRow("v3 differences, marks missing")
        << 3 << "Differences" << L{"1:10"} << 2 << int(ActItem::Discrepancy);
    QTest::newRow("v3 rejected") << 3 << "Rejected" << L() << 0 << int(ActItem::Rejection);
}

void TestUtmControllerInbox::incomingActOfEachVersion()
{
    QFETCH(int, version);
    QFETCH(QString, isAccept);
    QFETCH(QStringList, lines);
    QFETCH(int, marks);
    QFETCH(int, type);

    const int waybillId = storeWaybill(WaybillRegId);
    QVERIFY(waybillId > 0);
    const QByteArray document = incomingActOf(version, WaybillRegId, isAccept, lines, marks);
    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    const QString url = m_rig->utm().addIncoming(QStringLiteral("WayBillAct_v%1").arg(version),
                                                 document, QStringLiteral("reply-1"));

    // Goes through the core's synchronisation, not one handler, so that the choice of the reader
    // by the listed type is tested too, including the third version, which process() does not
    // know.
    m_rig->core()->syncDocuments();

    QVERIFY(!m_rig->utm().hasDocument(url));
    QCOMPARE(DbSql::count(QStringLiteral("acts")), 1);
    const ActItem act
        = DbActsController().loadAct(DbSql::value(QStringLiteral("select id from acts")).toInt());
    QCOMPARE(act.docLocalId, waybillId);
    QCOMPARE(act.type, type);
    QCOMPARE(act.actNumber, QStringLiteral("АКТ-118"));
    // Each position becomes one text so that a mismatch is easy to read. The line "2:0.5000"
    // without marks is expected as "2:FB-0000000000118-2:0.5000:0", which also checks that the
    // quantity is written back with its four decimals.
    QStringList read;
    for (const ActPositionItem &position : act.positions)
        read << QStringLiteral("%1:%2:%3:%4")
                    .arg(position.identity, position.currFormBRegId, position.quantityText())
                    .arg(position.marks.size());
    QStringList expected;
    for (const QString &line : lines) {
        const QString identity = line.section(QLatin1Char(':'), 0, 0);
        expected << QStringLiteral("%1:FB-0000000000118-%1:%2:%3")
                        .arg(identity, line.section(QLatin1Char(':'), 1))
                        .arg(marks);
    }
    // The order counts too. For an act without lines both lists are empty, so no positions may be
    // filled in from the waybill.
    QCOMPARE(read, expected);
}

void TestUtmControllerInbox::incomingActWithoutWaybill_data()
{
    QTest::addColumn<QString>("stored"); // registration id of the stored waybill
    QTest::addColumn<QString>("named"); // WBRegId of the act
    QTest::newRow("not stored") << "TTN-0000000001" << WaybillRegId;
    // Here the stored waybill's registration id is empty as well. Two empty ids must not count as
    // a match, or the act would be tied to some waybill not registered yet.
    QTest::newRow("empty WBRegId") << ""
                                   << "";
}

void TestUtmControllerInbox::incomingActWithoutWaybill()
{
    QFETCH(QString, stored);
    QFETCH(QString, named);
    QVERIFY(storeWaybill(stored) > 0);
    const QString url
        = m_rig->utm().addIncoming(QStringLiteral("WayBillAct_v2"), incomingAct(named, "1", "12"));
    const int logFrom = m_rig->log().messages().size();
    m_controller->processIncomingAct_v2(entry(url));

    // The act is kept in the UTM, so it can still be taken in once its waybill is in the database.
    // The log names the id that was looked for, even an empty one.
    QVERIFY(m_rig->utm().hasDocument(url));
    QCOMPARE(DbSql::count(QStringLiteral("acts")), 0);
    QCOMPARE(
        countOf(logSince(logFrom), QStringLiteral("Не найдена накладная с WBREG_ID %1").arg(named)),
        1);
}

void TestUtmControllerInbox::incomingActMetAgain()
{
    QVERIFY(storeWaybill(WaybillRegId) > 0);
    const QString url = m_rig->utm().addIncoming(QStringLiteral("WayBillAct_v2"),
                                                 incomingAct(WaybillRegId, "1", "12"));
    // The deletion refused: the act stays listed.
    m_rig->utm().setRoute("DELETE", QUrl(url).path(), [](const FakeUtm::Request &) {
        return FakeUtm::Response::xml("busy", 500);
    });
    // The act is stored before its deletion is tried, so a refused deletion leaves both the row
    // and the document.
    m_controller->processIncomingAct_v2(entry(url));
    QVERIFY(m_rig->utm().hasDocument(url));
    QCOMPARE(DbSql::count(QStringLiteral("acts")), 1);
    m_rig->utm().clearRoutes();

    // The second call has to recognise the stored act, add neither an act nor a position, and
    // still finish the deletion left over from the first.
    m_controller->processIncomingAct_v2(entry(url));
    QVERIFY(!m_rig->utm().hasDocument(url));
    QCOMPARE(DbSql::count(QStringLiteral("acts")), 1);
    QCOMPARE(DbSql::count(QStringLiteral("act_positions")), 1);
}

// Replies in order: 'W' the warehouse, 'S' the shop floor.
void TestUtmControllerInbox::storeState_data()
{
    QTest::addColumn<QString>("replies");
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("states");

    // The rows give the states their meaning: 3 is reached with the warehouse stock alone, 2 with
    // the shop floor's alone, and 4 once both are in. A repeated reply of the same kind leaves the
    // state as it is, 3 at 3 and 2 at 2.
    QTest::newRow("warehouse from 1") << "W" << 1 << QList<int>{3};
    QTest::newRow("warehouse from 2") << "W" << 2 << QList<int>{4};
    QTest::newRow("warehouse from 3") << "W" << 3 << QList<int>{3};
    QTest::newRow("shop floor from 1") << "S" << 1 << QList<int>{2};
    QTest::newRow("shop floor from 2") << "S" << 2 << QList<int>{2};
    QTest::newRow("shop floor from 3") << "S" << 3 << QList<int>{4};
    QTest::newRow("warehouse, then shop floor") << "WS" << 1 << QList<int>{3, 4};
    QTest::newRow("shop floor, then warehouse") << "SW" << 1 << QList<int>{2, 4};
}

void TestUtmControllerInbox::storeState()
{
    QFETCH(QString, replies);
    QFETCH(int, from);
    QFETCH(QList<int>, states);

    setStockQueries();
    QVERIFY(DbStoreController::setStoreState(from));
    // The core would start the upload at state 4 and move the state on.
    QObject::disconnect(m_controller, &UtmController::storeLoaded, m_rig->core(), nullptr);
    QSignalSpy loaded(m_controller, &UtmController::storeLoaded);
    // Works through the letters of the row: "WS" from state 1 goes to 3 with the warehouse reply,
    // then to 4 with the shop floor's. The state is compared after each reply, not just at the
    // end.
    for (int i = 0; i < replies.size(); ++i) {
        const bool shop = replies.at(i) == QLatin1Char('S');
        const QString type
            = shop ? QStringLiteral("ReplyRestsShop_v2") : QStringLiteral("ReplyRests_v2");
        const QByteArray document = sample(shop ? QStringLiteral("replyrestsshop_v2.xml")
                                                : QStringLiteral("replyrests_v2.xml"));
        const QString url = m_rig->utm().addIncoming(type, document, shop ? ShopQuery : RestsQuery);
        process(type, entry(url, shop ? ShopQuery : RestsQuery));

        QVERIFY(!m_rig->utm().hasDocument(url));
        QCOMPARE(DbSettingsController().storeState(), states.at(i));
        // The spy gathers signals over the whole row, so after reply i there are i + 1 of them,
        // and the last one names the kind just loaded.
        QCOMPARE(loaded.count(), i + 1);
        const int kind = shop ? StoreItem::Shop : StoreItem::Stock;
        QCOMPARE(loaded.last().at(0).value<StoreItem::StoreKind>(), StoreItem::StoreKind(kind));
        QVERIFY(stockKindCount(kind) > 0);
        QVERIFY(DbStoreController().restsDate(StoreItem::StoreKind(kind)).isValid());
    }
}

void TestUtmControllerInbox::foreignStockReplyStays_data()
{
    QTest::addColumn<QString>("storedQuery");
    QTest::addColumn<QString>("replyId");
    QTest::newRow("another query") << RestsQuery << "older-query";
    // With no query stored the id is empty, and so is the replyId. Equal as texts, they must still
    // not make the reply an answer to a query.
    QTest::newRow("empty replyId, no query") << ""
                                             << "";
}

void TestUtmControllerInbox::foreignStockReplyStays()
{
    QFETCH(QString, storedQuery);
    QFETCH(QString, replyId);
    DbSettingsController().setLastQueryRests(storedQuery);
    QVERIFY(DbStoreController::setStoreState(1));
    const QString url = m_rig->utm().addIncoming(
        QStringLiteral("ReplyRests_v2"), sample(QStringLiteral("replyrests_v2.xml")), replyId);
    QSignalSpy loaded(m_controller, &UtmController::storeLoaded);
    const int logFrom = m_rig->log().messages().size();

    // Three passes stand for three synchronisations. The reply is neither taken nor deleted in any
    // of them, and each logs the skip once.
    for (int sync = 0; sync < 3; ++sync)
        m_controller->processRests(entry(url, replyId));

    QVERIFY(m_rig->utm().hasDocument(url));
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(stockKindCount(StoreItem::Stock), 0);
    QCOMPARE(DbSettingsController().storeState(), 1);
    QCOMPARE(countOf(logSince(logFrom), QStringLiteral("Ответ не наш либо устарел. Пропускаем")),
             3);
}

// The last query's id cannot be read (a busy or damaged database): whose the
// reply is stays untold, so it stays in the UTM for the next run, and the
// log says why.
void TestUtmControllerInbox::stockReplyWhoseQueryIsUnreadStays()
{
    setStockQueries();
    QVERIFY(DbStoreController::setStoreState(1));
    const QString url = m_rig->utm().addIncoming(
        QStringLiteral("ReplyRests_v2"), sample(QStringLiteral("replyrests_v2.xml")), RestsQuery);
    QSignalSpy loaded(m_controller, &UtmController::storeLoaded);
    const int logFrom = m_rig->log().messages().size();
    {
        // The denial ends with this block. It has to, since the checks after it read the stock
        // state, which is kept in the same settings.
        DeniedRead denied(QStringLiteral("settings"), QStringLiteral("param_value"));
        QVERIFY(denied.isValid());
        m_controller->processRests(entry(url, RestsQuery));
        // One denial shows that the handler did try to read the id and did not go on asking after
        // the failure. Without this check the test could pass for another reason.
        QCOMPARE(denied.denials(), 1);
    }

    QVERIFY(m_rig->utm().hasDocument(url));
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(stockKindCount(StoreItem::Stock), 0);
    QCOMPARE(DbSettingsController().storeState(), 1);
    const QStringList told = logSince(logFrom).filter(
        QStringLiteral("Не прочитан номер последнего запроса остатков, документ оставлен в УТМ"));
    QCOMPARE(told.size(), 1);
    QVERIFY(told.first().contains(url));
}

// A reply large enough that the window's events run while it is read: every
// position is stored, in reply order, and no event runs while the store's
// transaction is open.
void TestUtmControllerInbox::largeStockReply()
{
    setStockQueries();
    // Filled by manyPositions in reply order, and later compared with the stored rows as a whole.
    QStringList formBs;
    const QString url = m_rig->utm().addIncoming(QStringLiteral("ReplyRests_v2"),
                                                 manyPositions(3000, formBs), RestsQuery);
    QSignalSpy loaded(m_controller, &UtmController::storeLoaded);
    int ticks = 0;
    int ticksInTransaction = 0;
    QTimer ticker;
    // A timer with interval 0 fires each time the event loop runs, so the ticks count the chances
    // the window's events had. A tick outside autocommit means an event ran with the transaction
    // open, when its own database work would have become part of the store.
    connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (!DbSql::inAutocommit())
            ++ticksInTransaction;
    });
    ticker.start(0);
    m_controller->processRests(entry(url, RestsQuery));
    ticker.stop();

    // At least one tick is needed: without any, the zero on the next line would prove nothing.
    QVERIFY(ticks > 0);
    QCOMPARE(ticksInTransaction, 0);
    QCOMPARE(loaded.count(), 1);
    QVERIFY(!m_rig->utm().hasDocument(url));
    // Sorted by id, the rows stand in the order they were inserted, so the comparison covers both
    // completeness and order.
    QCOMPARE(DbSql::rows(QStringLiteral("select form_b_reg_id from store where store_kind = 0 "
                                        "order by id")),
             formBs);
}

void TestUtmControllerInbox::stockReplyBrokenAfterItsPositions_data()
{
    QTest::addColumn<QByteArray>("document");
    // Each row keeps the positions whole and damages what comes after them. A reader that stored
    // them as it went, or stopped at the last one, would not notice.
    const QByteArray document = sample(QStringLiteral("replyrests_v2.xml"));
    QTest::newRow("cut before its last end tag") << document.left(document.lastIndexOf("</"));
    QTest::newRow("text after the document") << document + "<extra/>";
    QTest::newRow("end tag that does not match")
        << document.left(document.lastIndexOf("</")) + "</ns:Document>";
}

// Whole positions, but the reply is broken after them: it is not the reply
// EGAIS sent, so nothing of it is stored and it stays on the UTM.
void TestUtmControllerInbox::stockReplyBrokenAfterItsPositions()
{
    QFETCH(QByteArray, document);
    setStockQueries();
    const QString url
        = m_rig->utm().addIncoming(QStringLiteral("ReplyRests_v2"), document, RestsQuery);
    QSignalSpy loaded(m_controller, &UtmController::storeLoaded);
    m_controller->processRests(entry(url, RestsQuery));

    QVERIFY(m_rig->utm().hasDocument(url));
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(stockKindCount(StoreItem::Stock), 0);
    // The stock date must stay unset too. A reply with a date already stored is skipped as loaded,
    // so a date saved here would keep the whole reply from being taken later.
    QVERIFY(!DbStoreController().restsDate(StoreItem::Stock).isValid());
}

void TestUtmControllerInbox::restsDateAgainstStored_data()
{
    QTest::addColumn<QString>("restsDate");
    QTest::addColumn<bool>("taken");
    // The sample's own date is 2024-03-05T10:15:30; the rows lie one second to either side of it.
    // An equal date counts as already loaded, so only a later one is taken.
    QTest::newRow("equal") << "2024-03-05T10:15:30" << false;
    QTest::newRow("older") << "2024-03-05T10:15:29" << false;
    QTest::newRow("newer") << "2024-03-05T10:15:31" << true;
}

void TestUtmControllerInbox::restsDateAgainstStored()
{
    QFETCH(QString, restsDate);
    QFETCH(bool, taken);
    setStockQueries();
    QVERIFY(DbStoreController::setStoreState(1));
    const QByteArray first = sample(QStringLiteral("replyrests_v2.xml"));
    m_controller->processRests(entry(
        m_rig->utm().addIncoming(QStringLiteral("ReplyRests_v2"), first, RestsQuery), RestsQuery));
    QCOMPARE(DbSettingsController().storeState(), 3);
    // State 5 differs from what loading gives, so afterwards 5 means the reply was skipped and 3
    // that it was taken. Left at 3, both outcomes would look alike.
    QVERIFY(DbStoreController::setStoreState(5));

    QByteArray again = first;
    again.replace("2024-03-05T10:15:30", restsDate.toUtf8());
    const QString url
        = m_rig->utm().addIncoming(QStringLiteral("ReplyRests_v2"), again, RestsQuery);
    QSignalSpy loaded(m_controller, &UtmController::storeLoaded);
    const int logFrom = m_rig->log().messages().size();
    m_controller->processRests(entry(url, RestsQuery));

    // The reply is deleted in both cases: one with an older or equal date has nothing to bring and
    // must not come back in each listing.
    QVERIFY(!m_rig->utm().hasDocument(url));
    QCOMPARE(loaded.count(), taken ? 1 : 0);
    QCOMPARE(DbSettingsController().storeState(), taken ? 3 : 5);
    QCOMPARE(countOf(logSince(logFrom), QStringLiteral("Эти остатки уже были загружены")),
             taken ? 0 : 1);
}

void TestUtmControllerInbox::exciseMarks_data()
{
    QTest::addColumn<bool>("position");
    // The two rows differ only in whether the stock holds a position with the marks' form B.
    QTest::newRow("stock position") << true;
    QTest::newRow("no stock position") << false;
}

void TestUtmControllerInbox::exciseMarks()
{
    QFETCH(bool, position);
    if (position) {
        Store store;
        store.restsDate = QDateTime(QDate(2024, 3, 1), QTime(9, 0));
        // The position has 6 pieces while the reply brings 3 marks; the marks are taken all the
        // same.
        store.positions << stockPosition(MarksFormB, QStringLiteral("0150320000003476153"), 6);
        QVERIFY(DbStoreController().saveStore(store, StoreItem::Stock));
    }
    const QString url = m_rig->utm().addIncoming(QStringLiteral("ReplyRestBCode"),
                                                 sample(QStringLiteral("replyrestbcode.xml")));
    QSignalSpy loaded(m_controller, &UtmController::storeFmarksLoaded);
    m_controller->processRestBarcodes(entry(url));

    QVERIFY(!m_rig->utm().hasDocument(url));
    // Signal and deletion do not depend on the stock position. Storing does: without a position
    // with that form B the marks are passed on but no row is written.
    QCOMPARE(loaded.count(), 1);
    const FMarksItem fmarks = loaded.first().at(0).value<FMarksItem>();
    QCOMPARE(fmarks.formBRegId(), MarksFormB);
    QCOMPARE(fmarks.marks().size(), 3);
    QCOMPARE(DbStoreController().loadMarksByFormB(MarksFormB).size(), position ? 3 : 0);
}

void TestUtmControllerInbox::organisations_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("three") << 3;
    QTest::newRow("none") << 0;
}

void TestUtmControllerInbox::organisations()
{
    QFETCH(int, count);
    const QByteArray document = organisationReply(count);
    // The reply without organisations is not checked against the schema; it stands for an empty
    // answer, which still has to be deleted and must not send an empty list on.
    if (count > 0) {
        const QString complaints
            = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    }
    const int before = DbSql::count(QStringLiteral("persons"));
    const QString url = m_rig->utm().addIncoming(QStringLiteral("ReplyClient_v2"), document);
    QSignalSpy sent(m_controller, &UtmController::sendPersons);
    const int logFrom = m_rig->log().messages().size();
    m_controller->processPartner(entry(url));

    QVERIFY(!m_rig->utm().hasDocument(url));
    // Counted against the number before, so organisations already in the database do not matter.
    QCOMPARE(DbSql::count(QStringLiteral("persons")), before + count);
    QCOMPARE(sent.count(), count > 0 ? 1 : 0);
    if (count > 0) {
        const QVariantList maps = sent.first().at(0).toList();
        QCOMPARE(maps.size(), count);
        // The third copy: 20000265230 + 2, padded to 12 digits. It shows that the list keeps the
        // reply's order. The index is in range since the only row with organisations has three.
        QCOMPARE(maps.at(2).toMap().value(QStringLiteral("clientRegId")).toString(),
                 QStringLiteral("020000265232"));
        QCOMPARE(countOf(logSince(logFrom), QStringLiteral("Обновление 3 контрагентов на сервере")),
                 1);
    }
}

void TestUtmControllerInbox::productsInsertedThenUpdated()
{
    const QByteArray first = sample(QStringLiteral("replyap_v2.xml"));
    const QString code = QStringLiteral("0150320000003476153");
    m_controller->processAp(entry(m_rig->utm().addIncoming(QStringLiteral("ReplyAP_v2"), first)));
    const QString id
        = DbSql::value(QStringLiteral("select id from products where alc_code = '%1'").arg(code));
    QVERIFY(id.toInt() > 0);
    // Taken after the first reply, so that the second can be shown to add nothing.
    const int products = DbSql::count(QStringLiteral("products"));

    QByteArray renamed = first;
    // Only the name changes, while the product code stays. The row is found by that code and
    // rewritten in place: its id stays the same, which keeps references to the product valid.
    renamed.replace("Пять озёр", "Шесть озёр");
    const QString url = m_rig->utm().addIncoming(QStringLiteral("ReplyAP_v2"), renamed);
    m_controller->processAp(entry(url));

    QVERIFY(!m_rig->utm().hasDocument(url));
    QCOMPARE(DbSql::count(QStringLiteral("products")), products);
    QCOMPARE(
        DbSql::value(QStringLiteral("select id from products where alc_code = '%1'").arg(code)),
        id);
    QVERIFY(DbSql::value(QStringLiteral("select name from products where id = %1").arg(id))
                .contains(QStringLiteral("Шесть озёр")));
}

// Each kind of document with one of its saves failing: the document stays,
// nothing is signalled, the stock state stays; the next clean run takes it
// over once.
void TestUtmControllerInbox::storingFailure_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("rowsTable"); // rows the clean run leaves
    QTest::addColumn<int>("rows");

    QTest::newRow("waybill act ticket") << "Ticket-1"
                                        << "act_tickets"
                                        << "insert"
                                        << "act_tickets" << 1;
    QTest::newRow("stock act ticket") << "Ticket-5"
                                      << "act_tickets"
                                      << "insert"
                                      << "act_tickets" << 1;
    // The ticket's own insert goes through here and the act's update after it fails. The ticket
    // must be undone with it, or the next run would find it stored and the registration id would
    // be missing for good.
    QTest::newRow("stock act ticket, registration id") << "Ticket-5"
                                                       << "acts"
                                                       << "update"
                                                       << "act_tickets" << 1;
    QTest::newRow("incoming act") << "WayBillAct_v2"
                                  << "acts"
                                  << "insert"
                                  << "acts" << 1;
    // The act's row is written before its lines, so a failing line has to take the act with it.
    // Otherwise the act would count as stored, but without positions.
    QTest::newRow("incoming act, line") << "WayBillAct_v2"
                                        << "act_positions"
                                        << "insert"
                                        << "acts" << 1;
    QTest::newRow("stock") << "ReplyRests_v2"
                           << "store"
                           << "insert"
                           << "store" << 3;
    // Here the stock's rows are written and the change of the stock state fails. Both belong to
    // one transaction, so the three rows have to go as well.
    QTest::newRow("stock, state") << "ReplyRests_v2"
                                  << "settings"
                                  << "update"
                                  << "store" << 3;
    QTest::newRow("shop-floor stock, state") << "ReplyRestsShop_v2"
                                             << "settings"
                                             << "update"
                                             << "store" << 2;
    QTest::newRow("excise marks") << "ReplyRestBCode"
                                  << "store_fmarks"
                                  << "insert"
                                  << "store_fmarks" << 3;
    QTest::newRow("products") << "ReplyAP_v2"
                              << "products"
                              << "insert"
                              << "products" << 2;
    // The products are already there for this row, so the clean run changes names and codes but
    // adds 0 rows.
    QTest::newRow("products, update") << "ReplyAP_v2"
                                      << "products"
                                      << "update"
                                      << "products" << 0;
    QTest::newRow("organisations") << "ReplyClient_v2"
                                   << "persons"
                                   << "insert"
                                   << "persons" << 2;
}

void TestUtmControllerInbox::storingFailure()
{
    QFETCH(QString, type);
    QFETCH(QString, table);
    QFETCH(QString, operation);
    QFETCH(QString, rowsTable);
    QFETCH(int, rows);

    QString listed;
    QString replyId;
    const QByteArray document = prepareDocument(type, listed, replyId);
    QVERIFY(!document.isEmpty());
    if (type == QLatin1String("ReplyAP_v2") && operation == QLatin1String("update")) {
        // Stored once already: the reply rewrites the products.
        const QString url = m_rig->utm().addIncoming(type, document);
        // This first pass makes the products exist, so that the one under test issues updates and
        // meets the injected failure.
        m_controller->processAp(entry(url));
        QVERIFY(!m_rig->utm().hasDocument(url));
    }
    // Measured after the preparation, which may itself have stored rows and set the state.
    const int stateBefore = DbSettingsController().storeState();
    const int rowsBefore = DbSql::count(rowsTable);
    const QString url = m_rig->utm().addIncoming(listed, document, replyId);

    QSignalSpy loaded(m_controller, &UtmController::storeLoaded);
    QSignalSpy marks(m_controller, &UtmController::storeFmarksLoaded);
    QSignalSpy persons(m_controller, &UtmController::sendPersons);
    // Adds up the signals a handler can send. The captures are by reference, so each call gives
    // the count at that moment.
    const auto signalled
        = [&] { return loaded.count() + marks.count() + persons.count() + m_regIdActs.size(); };
    {
        // The failure lasts for the whole block, and the document is processed twice in it: a
        // second failure must leave things as the first did, with no half-stored remains to trip
        // over.
        InjectedFailure failure(table, operation, 1);
        QVERIFY(failure.isValid());
        process(listed, entry(url, replyId));
        process(listed, entry(url, replyId));
    }
    QVERIFY(m_rig->utm().hasDocument(url));
    QCOMPARE(signalled(), 0);
    QCOMPARE(DbSettingsController().storeState(), stateBefore);
    QCOMPARE(DbSql::count(rowsTable), rowsBefore);
    // One act is stored, and its registration id has to be empty still: it may not be kept when
    // the ticket was not.
    if (type.startsWith(QLatin1String("Ticket")))
        QCOMPARE(DbSql::value(QStringLiteral("select reg_id from acts")), QString());
    // Being back in autocommit shows that the failed save closed its transaction; one left open
    // would swallow the clean run that follows.
    QVERIFY(DbSql::inAutocommit());

    process(listed, entry(url, replyId));
    QVERIFY(!m_rig->utm().hasDocument(url));
    // Consignees' acts, products and tickets on waybill acts are stored without any of the counted
    // signals. The other kinds send exactly one.
    const bool signals_ = type != QLatin1String("WayBillAct_v2")
        && type != QLatin1String("ReplyAP_v2") && type != QLatin1String("Ticket-1");
    QCOMPARE(signalled(), signals_ ? 1 : 0);
    QCOMPARE(DbSql::count(rowsTable), rowsBefore + rows);
    // From state 1 the warehouse stock leads to 3 and the shop floor's to 2, the same steps as in
    // storeState.
    if (type.startsWith(QLatin1String("ReplyRests")))
        QCOMPARE(DbSettingsController().storeState(), type.contains(QLatin1String("Shop")) ? 2 : 3);
}

void TestUtmControllerInbox::storeFailingOnceIsTakenAtTheNextSession_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("operation");

    QTest::newRow("incoming act") << "WayBillAct_v2"
                                  << "acts"
                                  << "insert";
    QTest::newRow("waybill act ticket") << "Ticket-1"
                                        << "act_tickets"
                                        << "insert";
    QTest::newRow("stock act ticket, registration id") << "Ticket-5"
                                                       << "acts"
                                                       << "update";
    QTest::newRow("excise marks") << "ReplyRestBCode"
                                  << "store_fmarks"
                                  << "insert";
    QTest::newRow("products") << "ReplyAP_v2"
                              << "products"
                              << "insert";
    QTest::newRow("organisations") << "ReplyClient_v2"
                                   << "persons"
                                   << "insert";
}

// The store of a listed document fails once, in the UTM session that meets
// it: the next session takes it in, though neither the count nor the
// listing has changed since.
void TestUtmControllerInbox::storeFailingOnceIsTakenAtTheNextSession()
{
    QFETCH(QString, type);
    QFETCH(QString, table);
    QFETCH(QString, operation);

    // Listed once and not touched again, so in the second session the UTM shows the same listing
    // as in the first.
    const QString url = listDocument(type);
    QVERIFY(!url.isEmpty());
    TessarinCore *core = m_rig->core();
    {
        InjectedFailure failure(table, operation, 1);
        QVERIFY(failure.isValid());
        // The session is called by name through the meta-object system. The QVERIFY says only that
        // the call was made; what the session did shows in the checks after it.
        QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    }
    QVERIFY(m_rig->utm().hasDocument(url));

    // A session that compared the listing with the last one and skipped it when equal would leave
    // the document here; a failed store has to be remembered as unfinished.
    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    QVERIFY(!m_rig->utm().hasDocument(url));
}

void TestUtmControllerInbox::lookUpFailingOnceStoresNoSecondRow_data()
{
    QTest::addColumn<QString>("type"); // listed under
    QTest::addColumn<QString>("table"); // whose look-up fails
    QTest::addColumn<QString>("column"); // that the look-up reads
    QTest::addColumn<QString>("key"); // the stored row's, in its table

    // The key is the condition that picks the row under test. For organisations it names the first
    // of the two in the reply, 020000265230; for the ticket "1 = 1" takes the whole table, which
    // holds just that ticket.
    QTest::newRow("products") << "ReplyAP_v2"
                              << "products"
                              << "alc_code"
                              << "alc_code = '0150320000003476153'";
    QTest::newRow("organisations") << "ReplyClient_v2"
                                   << "persons"
                                   << "client_reg_id"
                                   << "client_reg_id = '020000265230'";
    QTest::newRow("waybill ticket") << "Ticket"
                                    << "doc_tickets"
                                    << "comment"
                                    << "1 = 1";
}

// The UTM brings again what is stored (a reply asked for again, a ticket
// EGAIS sent again) and the look-up of the stored row fails once: nothing is
// stored, the failure is told, the document waits in the UTM and is taken
// in by the next synchronisation, still as the one row.
void TestUtmControllerInbox::lookUpFailingOnceStoresNoSecondRow()
{
    QFETCH(QString, type);
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, key);

    QByteArray document;
    // Built by hand, since prepareDocument makes tickets on acts, while this row needs one on a
    // waybill.
    if (type == QLatin1String("Ticket")) {
        QVERIFY(storeWaybill(WaybillRegId) > 0);
        FakeUtm::Ticket ticket;
        ticket.docType = QStringLiteral("WayBill");
        ticket.operation = true;
        ticket.regId = WaybillRegId;
        document = FakeUtm::ticket(ticket);
    } else {
        QString listed;
        QString replyId;
        document = prepareDocument(type, listed, replyId);
    }
    QVERIFY(!document.isEmpty());
    FakeUtm &utm = m_rig->utm();
    utm.addIncoming(type, document);
    QVERIFY(m_controller->syncDocuments());
    QCOMPARE(DbSql::count(table, key), 1);

    // The same content is listed again under a new URL, so the program cannot know it by its
    // address and has to look the stored row up.
    const QString again = utm.addIncoming(type, document);
    const int dialogsBefore = m_rig->dialogs().count();
    {
        DeniedRead denied(table, column);
        QVERIFY(denied.isValid());
        m_controller->syncDocuments();
        // One denial: the look-up failed and was not taken for "no such row", which would have led
        // to an insert.
        QCOMPARE(denied.denials(), 1);
    }
    AutoAnswerDialogs::openHeld();
    QCOMPARE(DbSql::count(table, key), 1);
    QVERIFY(utm.hasDocument(again));
    QStringList told;
    for (const AutoAnswerDialogs::Request &request : m_rig->dialogs().requests().mid(dialogsBefore))
        told << request.text;
    // The second half is SQLite's own text for a column that may not be read, so table and column
    // in it show that the right look-up failed.
    const QString failure
        = QStringLiteral("Ошибка базы данных: access to %1.%2 is prohibited").arg(table, column);
    QVERIFY2(countOf(told, failure) == 1, qPrintable(told.join(QLatin1Char('\n'))));

    QVERIFY(m_controller->syncDocuments());
    QCOMPARE(DbSql::count(table, key), 1);
    // A waybill's ticket stays in the UTM even after it is taken in, so only the replies have to
    // be gone.
    if (type != QLatin1String("Ticket"))
        QVERIFY(!utm.hasDocument(again));
}

// An organisation new to the directory whose address another one already
// has: the look-up of that address fails once. No second row of the
// address is stored; the failure is told and the reply waits in the UTM.
void TestUtmControllerInbox::addressLookUpFailingStoresNoSecondAddress()
{
    FakeUtm &utm = m_rig->utm();
    // The first reply brings one organisation and its address. The copies in organisationReply
    // differ by id only, so the next reply's second organisation meets the address already stored.
    utm.addIncoming(QStringLiteral("ReplyClient_v2"), organisationReply(1));
    QVERIFY(m_controller->syncDocuments());
    QCOMPARE(DbSql::count(QStringLiteral("persons"), QStringLiteral("1 = 1")), 1);
    QCOMPARE(DbSql::count(QStringLiteral("addresses"), QStringLiteral("1 = 1")), 1);

    // The same organisation and a second one at the same address.
    utm.addIncoming(QStringLiteral("ReplyClient_v2"), organisationReply(2));
    const int dialogsBefore = m_rig->dialogs().count();
    {
        // The street is read when an address is looked up, so denying it fails that look-up and
        // leaves the one for the organisation by its registration id alone.
        DeniedRead denied(QStringLiteral("addresses"), QStringLiteral("street"));
        QVERIFY(denied.isValid());
        m_controller->syncDocuments();
        QCOMPARE(denied.denials(), 1);
    }
    AutoAnswerDialogs::openHeld();
    QStringList told;
    for (const AutoAnswerDialogs::Request &request : m_rig->dialogs().requests().mid(dialogsBefore))
        told << request.text;
    QVERIFY2(countOf(told, QStringLiteral("access to addresses.street is prohibited")) == 1,
             qPrintable(told.join(QLatin1Char('\n'))));
    // A failed look-up taken for "not found" would show as a second address row here.
    QCOMPARE(DbSql::count(QStringLiteral("addresses"), QStringLiteral("1 = 1")), 1);

    QVERIFY(m_controller->syncDocuments());
    // The clean run adds the second organisation and ties it to the existing address: two
    // organisations, one address.
    QCOMPARE(DbSql::count(QStringLiteral("persons"), QStringLiteral("1 = 1")), 2);
    QCOMPARE(DbSql::count(QStringLiteral("addresses"), QStringLiteral("1 = 1")), 1);
}

// A consignee's act the UTM would not let go is fetched again by the next
// start, and the look-up of the stored act fails then: the act is not
// stored a second time.
void TestUtmControllerInbox::incomingActLookUpFailingStoresNoSecondAct()
{
    const QString url = listDocument(QStringLiteral("WayBillAct_v2"));
    QVERIFY(!url.isEmpty());
    FakeUtm &utm = m_rig->utm();
    // The fault is limited to deletions of this document and does not carry them out, so the act
    // can be fetched and stored but stays listed.
    FakeUtm::Fault refused = FakeUtm::Fault::of(FakeUtm::Fault::HttpError, QUrl(url).path());
    refused.method = "DELETE";
    refused.acts = false;
    utm.addFault(refused);
    m_controller->syncDocuments();
    QCOMPARE(DbSql::count(QStringLiteral("acts"), QStringLiteral("1 = 1")), 1);
    QVERIFY(utm.hasDocument(url));

    // The program started again: what it took in is known by the row alone.
    // Its first session takes the act again.
    utm.clearFaults();
    {
        // A new core replaces the old one, so the controller has to be fetched again. The denial
        // is set up between making the core and init(), so that the first session already meets
        // it.
        m_controller = m_rig->makeCore()->utmController();
        DeniedRead denied(QStringLiteral("acts"), QStringLiteral("act_num"));
        QVERIFY(denied.isValid());
        m_rig->core()->init();
        m_controller->syncDocuments();
        // One denial over init() and the synchronisation after it: the look-up failed in one of
        // them and was not tried again while the denial lasted.
        QCOMPARE(denied.denials(), 1);
    }
    QCOMPARE(DbSql::count(QStringLiteral("acts"), QStringLiteral("1 = 1")), 1);
    // With reading possible again the act is recognised by its row, not stored anew, and its
    // deletion goes through.
    m_controller->syncDocuments();
    QCOMPARE(DbSql::count(QStringLiteral("acts"), QStringLiteral("1 = 1")), 1);
    QVERIFY(!utm.hasDocument(url));
}

void TestUtmControllerInbox::refusedDeletionTakesInOnce_data()
{
    QTest::addColumn<QString>("type");
    // One document for each of the three signals counted below: a registration id, excise marks
    // and organisations.
    QTest::newRow("stock act ticket") << "Ticket-5";
    QTest::newRow("excise marks") << "ReplyRestBCode";
    QTest::newRow("organisations") << "ReplyClient_v2";
}

// The UTM refuses, session after session, to let a document go that was
// taken in: only its deletion is tried again; what it brought goes to the
// maker's server once.
void TestUtmControllerInbox::refusedDeletionTakesInOnce()
{
    QFETCH(QString, type);
    const QString url = listDocument(type);
    QVERIFY(!url.isEmpty());
    FakeUtm &utm = m_rig->utm();
    const QString path = QUrl(url).path();
    FakeUtm::Fault refused = FakeUtm::Fault::of(FakeUtm::Fault::HttpError, path);
    refused.method = "DELETE";
    // The refused deletion must leave the document in the UTM; only the answer is an error. The
    // fault stays until clearFaults.
    refused.acts = false;
    utm.addFault(refused);
    QSignalSpy marks(m_controller, &UtmController::storeFmarksLoaded);
    QSignalSpy persons(m_controller, &UtmController::sendPersons);
    const auto reported = [&] { return marks.count() + persons.count() + m_regIdActs.size(); };
    // Counts requests of one method for this document's path; requests for listings and other
    // documents have other paths.
    const auto requestsOf = [&](const QByteArray &method) {
        int count = 0;
        for (const FakeUtm::Request &r : utm.requests())
            count += r.method == method && r.path == path ? 1 : 0;
        return count;
    };
    TessarinCore *core = m_rig->core();
    for (int session = 1; session <= 3; ++session)
        QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    QVERIFY(utm.hasDocument(url));
    // Over three sessions: one fetch, three tries to delete, one report. The core remembers that
    // the document was taken in and does not read it again.
    QCOMPARE(requestsOf("GET"), 1);
    QCOMPARE(requestsOf("DELETE"), 3);
    QCOMPARE(reported(), 1);

    utm.clearFaults();
    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    QVERIFY(!utm.hasDocument(url));
    // The fourth session deletes the document without fetching it, so nothing is passed on a
    // second time.
    QCOMPARE(requestsOf("GET"), 1);
    QCOMPARE(reported(), 1);
}

void TestUtmControllerInbox::readFailingMeanwhileCountsWhereItFailed_data()
{
    QTest::addColumn<QString>("before"); // taken in by a session first
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("table"); // unreadable from its fetch to the synchronisation's end
    QTest::addColumn<bool>("takenAtOnce");
    QTest::addColumn<QString>("brought"); // "table=rows" once it is taken in

    // What the handler decides by: whether the reply answers the last query,
    // whether the stock holds the marks' form B.
    QTest::newRow("stock reply, the last query's id") << QString() << "ReplyRests_v2"
                                                      << "settings" << false << "store=3";
    QTest::newRow("excise marks, their stock position") << QString() << "ReplyRestBCode"
                                                        << "store" << false << "store_fmarks=3";
    // What the core does with a stored stock: the upload to the maker's
    // server reads both kinds, a unit of its own.
    QTest::newRow("shop-floor stock, the upload's reading") << "ReplyRests_v2"
                                                            << "ReplyRestsShop_v2"
                                                            << "addresses" << true << "store=5";
}

// A read fails in the session that meets a document: one the handler's
// verdict rests on leaves the document in the UTM for the next session,
// neither settled for good nor taken in half; one of other work, run
// within the handler, leaves the document taken in and counted so.
void TestUtmControllerInbox::readFailingMeanwhileCountsWhereItFailed()
{
    QFETCH(QString, before);
    QFETCH(QString, type);
    QFETCH(QString, table);
    QFETCH(bool, takenAtOnce);
    QFETCH(QString, brought);
    FakeUtm &utm = m_rig->utm();
    TessarinCore *core = m_rig->core();
    if (!before.isEmpty()) {
        // Brings in the warehouse stock through a session of its own, so that the shop floor's
        // reply is the second kind. Together they give 3 + 2 = 5 rows and reach the state in which
        // the upload starts.
        QVERIFY(!listDocument(before).isEmpty());
        QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
        QCOMPARE(utm.incomingUrls(), QStringList());
    }
    const QString url = listDocument(type);
    QVERIFY(!url.isEmpty());
    // As the warehouse stock stored first left it.
    if (!before.isEmpty())
        QVERIFY(DbStoreController::setStoreState(3));

    // Renaming the table makes each query on it fail while its rows are kept, so renaming it back
    // restores it whole.
    const QString away = table + QStringLiteral("_away");
    bool unreadable = false;
    // The table goes while the document is being fetched. The session's earlier reads have worked
    // by then, and the failure falls on what is done with the document itself.
    utm.whileFetching(m_controller, QUrl(url).path(), CoreRig::SlowAnswerMs, [&] {
        unreadable = DbSql::exec(QStringLiteral("alter table %1 rename to %2").arg(table, away));
    });
    // The name is put back as soon as the controller reports that it is idle, so what follows
    // finds the database whole. The flag stays set if that fails, which the check after the
    // session catches.
    const QMetaObject::Connection readable = connect(m_controller, &UtmController::idle, this, [&] {
        if (unreadable)
            unreadable
                = !DbSql::exec(QStringLiteral("alter table %1 rename to %2").arg(away, table));
    });
    QSignalSpy messages(m_controller, &UtmController::utmMessage);
    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    // The lambda refers to local variables, so the connection must not outlive this function.
    disconnect(readable);
    QVERIFY(!unreadable);
    // Kept for later: the second session changes the UTM, and the comparison comes after it.
    const bool leftAtFirst = utm.hasDocument(url);
    const int told
        = countOf(handlerMessages(messages), QStringLiteral("Не все документы загружены"));

    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    QVERIFY(!utm.hasDocument(url));
    const QStringList parts = brought.split(QLatin1Char('='));
    // The row's text is "table=rows": "store=5" means five rows in store after both sessions. A
    // half-taken or doubly taken document would give another number.
    QCOMPARE(DbSql::count(parts.at(0)), parts.at(1).toInt());
    QCOMPARE(leftAtFirst, !takenAtOnce);
    // The user is told that not all documents were loaded exactly when this one was left behind.
    // Failed work outside the handler's own verdict does not count as that.
    QCOMPARE(told, takenAtOnce ? 0 : 1);
}

// A fault at each request of a handler: the fetch or the deletion refused
// (the document stays listed), broken or cut off, or the deletion's answer
// lost after the UTM deleted it. Clean runs follow until the document is
// gone; what it brings is stored and signalled once.
void TestUtmControllerInbox::requestFailure_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("rowsTable");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("fault"); // a Fault::Kind, or Refused

    struct Kind
    {
        const char *type;
        const char *table;
        int rows;
    };
    // The type for prepareDocument, the table its rows go to and how many a clean run adds. Seven
    // kinds with six failures each give 42 rows.
    const Kind kinds[] = {{"Ticket-1", "act_tickets", 1},        {"Ticket-5", "act_tickets", 1},
                          {"WayBillAct_v2", "acts", 1},          {"ReplyRests_v2", "store", 3},
                          {"ReplyRestBCode", "store_fmarks", 3}, {"ReplyAP_v2", "products", 2},
                          {"ReplyClient_v2", "persons", 2}};
    struct Failure
    {
        const char *name;
        QByteArray method;
        int fault;
    };
    // The four failures of the fetch must leave the database untouched. The two of the deletion
    // come after the document was stored, and differ in whether the UTM still has it.
    const Failure failures[] = {
        {"fetch refused", "GET", Refused},
        {"fetch cut off", "GET", FakeUtm::Fault::TruncatedBody},
        {"fetch malformed", "GET", FakeUtm::Fault::MalformedBody},
        {"fetch closed", "GET", FakeUtm::Fault::CloseWithoutAnswer},
        {"deletion refused", "DELETE", Refused},
        {"deletion answer lost", "DELETE", FakeUtm::Fault::CloseWithoutAnswer},
    };
    for (const Kind &kind : kinds) {
        for (const Failure &failure : failures)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(kind.type, failure.name)))
                << QString::fromLatin1(kind.type) << QString::fromLatin1(kind.table) << kind.rows
                << failure.method << failure.fault;
    }
}

void TestUtmControllerInbox::requestFailure()
{
    QFETCH(QString, type);
    QFETCH(QString, rowsTable);
    QFETCH(int, rows);
    QFETCH(QByteArray, method);
    QFETCH(int, fault);

    QString listed;
    QString replyId;
    const QByteArray document = prepareDocument(type, listed, replyId);
    QVERIFY(!document.isEmpty());
    const int rowsBefore = DbSql::count(rowsTable);
    const QString url = m_rig->utm().addIncoming(listed, document, replyId);
    const QString path = QUrl(url).path();

    QSignalSpy loaded(m_controller, &UtmController::storeLoaded);
    QSignalSpy marks(m_controller, &UtmController::storeFmarksLoaded);
    QSignalSpy persons(m_controller, &UtmController::sendPersons);
    const auto signalled
        = [&] { return loaded.count() + marks.count() + persons.count() + m_regIdActs.size(); };

    // A refusal is made with a route that answers 503 in place of the UTM's own handling, so the
    // document is not touched. The other failures are faults of the transfer.
    if (fault == Refused) {
        m_rig->utm().setRoute(method, path, [](const FakeUtm::Request &) {
            return FakeUtm::Response::xml("busy", 503);
        });
    } else {
        // Every time: the network layer sends a GET again once on its own
        // when the connection closes.
        FakeUtm::Fault f = FakeUtm::Fault::of(FakeUtm::Fault::Kind(fault), path);
        f.method = method;
        m_rig->utm().addFault(f);
    }
    process(listed, entry(url, replyId));
    const bool gone = !m_rig->utm().hasDocument(url);
    // Gone after the failed run in one case only: the deletion was carried out and its answer
    // lost. The runs further down then do not take place at all, so the rows have to be there
    // already.
    QCOMPARE(gone, method == "DELETE" && fault != Refused);
    // Checked for failed fetches only: when the deletion fails, the document has been stored and
    // signalled by then.
    if (method == "GET") {
        QCOMPARE(DbSql::count(rowsTable), rowsBefore);
        QCOMPARE(signalled(), 0);
    }
    QVERIFY(DbSql::inAutocommit());

    m_rig->utm().clearRoutes();
    m_rig->utm().clearFaults();
    // Up to three clean runs, ended as soon as the document is gone.
    for (int sync = 0; sync < 3 && m_rig->utm().hasDocument(url); ++sync)
        process(listed, entry(url, replyId));
    QVERIFY(!m_rig->utm().hasDocument(url));
    // Stored once in each case, even when the document was processed twice.
    QCOMPARE(DbSql::count(rowsTable), rowsBefore + rows);
    const bool signals_ = type != QLatin1String("WayBillAct_v2")
        && type != QLatin1String("ReplyAP_v2") && type != QLatin1String("Ticket-1");
    // A document met again is passed on again, except a stock already
    // loaded: the server takes the same ticket state, marks or organisations
    // twice.
    const bool again
        = method == "DELETE" && fault == Refused && !type.startsWith(QLatin1String("ReplyRests"));
    // For "Ticket-5" with a refused deletion the first run signals, and the clean run fetches the
    // ticket and signals again: 2. The stock reply gives 1, since its date is already stored. The
    // handler is called directly here; within a session the core remembers what it took in, and a
    // refused deletion leads to one report.
    const int expected = !signals_ ? 0 : again ? 2 : 1;
    QCOMPARE(signalled(), expected);
}

// As the class is declared in this source file, its moc output is included below; without it the
// test does not link.
QTEST_MAIN(TestUtmControllerInbox)
#include "tst_utmcontrollerinbox.moc"
