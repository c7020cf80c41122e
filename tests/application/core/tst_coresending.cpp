#include "commands/extcommand.h"
#include "controllers/serverthreadscontroller.h"
#include "controllers/utmcontroller.h"
#include "db/dbactscontroller.h"
#include "db/dbreportgroup.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/waitfor.h"
#include "fixtures/xmltestutils.h"
#include "settings/settings.h"

#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <utility>

namespace {

enum Outcome : int { Sent, Failed, GateClosed, Unknown };

// What runs while a document's POST waits for the UTM.
enum Meanwhile : int { Nothing, ChequeWaits, RefusedCall };

const QStringList AllRoads{"deferred act", "act from its window", "waybill", "server act"};

// "METHOD target" of every request the fake UTM saw.
QStringList requestLines(const FakeUtm &utm)
{
    QStringList lines;
    for (const FakeUtm::Request &request : utm.requests())
        lines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.target;
    return lines;
}

bool hasMessage(const QSignalSpy &spy, const QString &text, bool modal)
{
    for (const QList<QVariant> &args : spy) {
        const ServiceMessage message = args.at(0).value<ServiceMessage>();
        if (message.message == text && message.isModal == modal)
            return true;
    }
    return false;
}

bool hasError(const QSignalSpy &spy, const QString &text)
{
    for (const QList<QVariant> &args : spy) {
        if (args.at(0).value<ServiceError>().message == text)
            return true;
    }
    return false;
}

QString column(const char *table, const char *name, int id)
{
    return DbSql::value(QStringLiteral("select %1 from %2 where id = %3")
                            .arg(QLatin1String(name), QLatin1String(table))
                            .arg(id));
}

// The UTM's answer to a query about the partner of that FSRAR ID, which
// works with the waybill format named by versionWb ("WayBill_v3", ...).
QByteArray partnerReply(const QString &fsrarId, const QString &versionWb)
{
    QString document = QString::fromUtf8(
        XmlTestUtils::readFixture(QStringLiteral("application/records/data/replyclient_v2.xml")));
    const int from = document.indexOf(QStringLiteral("<rc:Client>"));
    const int to = document.lastIndexOf(QStringLiteral("</rc:Client>"));
    const QString first
        = document.mid(from, document.indexOf(QStringLiteral("</rc:Client>")) - from);
    QString client = first;
    client.replace(QStringLiteral("020000265227"), fsrarId);
    client.replace(QStringLiteral("<oref:VersionWB>WayBill_v2</oref:VersionWB>"),
                   QStringLiteral("<oref:VersionWB>%1</oref:VersionWB>").arg(versionWb));
    document.replace(from, to - from, client);
    return document.toUtf8();
}

} // namespace

class TestCoreSending : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendWaybill_data();
    void sendWaybill();
    void waybillGoesInThePartnersFormat_data();
    void waybillGoesInThePartnersFormat();
    void sendWaybillRefusals_data();
    void sendWaybillRefusals();
    void unwrittenRefusalReturnsTheStoredState_data();
    void unwrittenRefusalReturnsTheStoredState();
    void markListedAfterItsDocumentWentIsHeldAgain_data();
    void markListedAfterItsDocumentWentIsHeldAgain();
    void marksAnswerListingNoneKeepsTheMarksOut_data();
    void marksAnswerListingNoneKeepsTheMarksOut();
    void olderMarksAnswerReadLaterListsNothingAgain();
    void waybillTheUtmHoldsIsNotSentAgain_data();
    void waybillTheUtmHoldsIsNotSentAgain();
    void sessionTickDuringTheSend();
    void sendAct_data();
    void sendAct();
    void documentAnsweredWithoutUrlIsRefused_data();
    void documentAnsweredWithoutUrlIsRefused();
    void busyControllerDefersTheSend();
    void everyActSentGetsItsTicket_data();
    void everyActSentGetsItsTicket();
    void verdictOutranksTheReceiptReadAfterIt_data();
    void verdictOutranksTheReceiptReadAfterIt();
    void postedDocumentsFitTheSchema_data();
    void postedDocumentsFitTheSchema();
    void stockActLinesFitTheirSchemaOnEveryRoad_data();
    void stockActLinesFitTheirSchemaOnEveryRoad();
    void unstoredAcceptanceIsNotPostedAgain_data();
    void unstoredAcceptanceIsNotPostedAgain();
    void documentNotMarkedAsSentIsNotPosted_data();
    void documentNotMarkedAsSentIsNotPosted();
    void answersToAnUnstoredAcceptanceAreTakenIn_data();
    void answersToAnUnstoredAcceptanceAreTakenIn();
    void everyAnswerIsStoredAtALaterSession_data();
    void everyAnswerIsStoredAtALaterSession();
    void answerUnstoredAtTheEndIsInTheLog_data();
    void answerUnstoredAtTheEndIsInTheLog();
    void guidIsStoredBeforeTheOutboxIsListed_data();
    void guidIsStoredBeforeTheOutboxIsListed();
    void unstoredAcceptanceIsToldOnceTheExchangeEnds_data();
    void unstoredAcceptanceIsToldOnceTheExchangeEnds();
    void answerLostAfterTheWholeRequestIsUnconfirmed_data();
    void answerLostAfterTheWholeRequestIsUnconfirmed();
    void serversResendHoldsOverAnOwedAnswer_data();
    void serversResendHoldsOverAnOwedAnswer();
    void answerIsStoredBeforeAWaitingChequeGoes_data();
    void answerIsStoredBeforeAWaitingChequeGoes();

private:
    // A stored waybill of that type and version, its consignee working with
    // consigneeVersion.
    int storeWaybill(int type, int version, int consigneeVersion, int utmState = 0);
    int storeAct(int utmState);
    QTimer *utmTimer() const;
    // The document of a row ("waybill", "act" sent from its window or
    // "deferred act"), stored to be posted: its id, and its table and the
    // POST that carries it.
    int storeToPost(const QString &document, const char **table, QString *post);
    // Posts it as the row says: the session's deferred sending or the
    // core's send from a window. The waybill send's result, else -1 (0
    // when the session could not be run).
    int postAs(const QString &document, int id);
    // A UTM session of the core: whether it could be run.
    bool runSession();
    // Every road that posts a document ("deferred act", "act from its
    // window", "waybill", "server act"): its table, its POST, and the first
    // update of its table after the mark that precedes the POST.
    struct Road
    {
        const char *table;
        QString post;
        int firstUpdateAfterTheMark;
    };
    static Road road(const QString &name);
    static void addRoads(const QStringList &names, const QString &suffix,
                         const std::function<void(QTestData &)> &more);
    // The document that road posts, stored (0 for the server's act, which
    // its road stores); then posted along it: its id.
    int storeForRoad(const QString &name);
    int postOnRoad(const QString &name, int id);
    // Posts along the road while the table's writes fail from the mark on
    // (with guidOnly, those of the guid alone: the answer's other writes get
    // through), the UTM taking the document or refusing it; afterwards
    // (still failing) runs what more asks. The document's id, or -1.
    int postWhileItsWritesFail(const QString &name, bool accepted,
                               const std::function<void()> &more = nullptr, bool guidOnly = false);

    // The notices telling the user of sendings not confirmed, so far.
    int noticesOfUnconfirmed() const;
    // Runs action once, as soon as the UTM controller is busy with a
    // document's POST (its progress message shown).
    void whilePosting(QObject *context, const std::function<void()> &action);
    // A register asks to close a cheque, as its service hands it on.
    void closeCheque();

    std::unique_ptr<CoreRig> m_rig;
    TessarinCore *m_core = nullptr;
};

int TestCoreSending::noticesOfUnconfirmed() const
{
    int count = 0;
    for (const QList<QVariant> &args : *m_rig->spies().serviceMessage) {
        const ServiceMessage message = args.at(0).value<ServiceMessage>();
        if (message.isNotice && message.message.contains(QStringLiteral("не подтверждена")))
            ++count;
    }
    return count;
}

void TestCoreSending::whilePosting(QObject *context, const std::function<void()> &action)
{
    auto done = std::make_shared<bool>(false);
    connect(m_core, &TessarinCore::serviceMessage, context,
            [this, action, done](const ServiceMessage &message) {
                const bool sending = message.message == QStringLiteral("Отправка акта...")
                    || message.message == QStringLiteral("Отправка запроса...");
                if (!sending || *done || !m_core->utmController()->isBusy())
                    return;
                *done = true;
                action();
            });
}

void TestCoreSending::closeCheque()
{
    QVERIFY(QMetaObject::invokeMethod(m_core, "closeBillRequest",
                                      Q_ARG(BillItem, EgaisSamples::cheque())));
}

void TestCoreSending::init()
{
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
    m_core = m_rig->startCore();
    m_rig->spies().serviceMessage->clear();
    m_rig->spies().serviceError->clear();
}

void TestCoreSending::cleanup()
{
    m_core = nullptr;
    m_rig.reset();
}

int TestCoreSending::storeWaybill(int type, int version, int consigneeVersion, int utmState)
{
    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.type = type;
    waybill.xmlVersion = qint8(version);
    waybill.utmState = utmState;
    const int id = DbWaybillsController().insertWaybill(waybill);
    if (id > 0) {
        DbSql::exec(QStringLiteral("update persons set xml_version = %1 where client_reg_id = '%2'")
                        .arg(consigneeVersion)
                        .arg(waybill.consignee.clientRegId));
    }
    return id;
}

int TestCoreSending::storeToPost(const QString &document, const char **table, QString *post)
{
    const bool isWaybill = document == QStringLiteral("waybill");
    *table = isWaybill ? "docs" : "acts";
    *post = isWaybill ? QStringLiteral("POST /opt/in/WayBill_v3")
                      : QStringLiteral("POST /opt/in/ActWriteOff_v2");
    return isWaybill ? storeWaybill(WaybillItem::Outgoing, 3, 3) : storeAct(0);
}

bool TestCoreSending::runSession()
{
    return QMetaObject::invokeMethod(m_core, "utmSession");
}

int TestCoreSending::postAs(const QString &document, int id)
{
    if (document == QStringLiteral("deferred act"))
        return runSession() ? -1 : 0;
    if (document == QStringLiteral("waybill"))
        return m_core->sendWaybill(quint32(id));
    m_core->sendAct(quint32(id));
    return -1;
}

int TestCoreSending::storeAct(int utmState)
{
    ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
    act.utmState = utmState;
    return DbActsController().insertAct(act);
}

QTimer *TestCoreSending::utmTimer() const
{
    return m_core->findChild<QTimer *>(QStringLiteral("utmTimer"));
}

void TestCoreSending::sendWaybill_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("consignee");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("sentVersion");

    const QString v2 = QStringLiteral("POST /opt/in/WayBill_v2");
    const QString v3 = QStringLiteral("POST /opt/in/WayBill_v3");
    QTest::newRow("incoming 1") << int(WaybillItem::Incoming) << 1 << 3 << v2 << 1;
    QTest::newRow("incoming 2, consignee 3") << int(WaybillItem::Incoming) << 2 << 3 << v2 << 2;
    QTest::newRow("incoming 3") << int(WaybillItem::Incoming) << 3 << 2 << v3 << 3;
    QTest::newRow("outgoing 2, consignee 3") << int(WaybillItem::Outgoing) << 2 << 3 << v3 << 3;
    QTest::newRow("outgoing 3, consignee 2") << int(WaybillItem::Outgoing) << 3 << 2 << v2 << 2;
    QTest::newRow("outgoing 1, consignee 0") << int(WaybillItem::Outgoing) << 1 << 0 << v2 << 1;
}

void TestCoreSending::sendWaybill()
{
    QFETCH(int, type);
    QFETCH(int, stored);
    QFETCH(int, consignee);
    QFETCH(QString, target);
    QFETCH(int, sentVersion);
    const int id = storeWaybill(type, stored, consignee);
    QVERIFY(id > 0);
    m_rig->utm().clearRequests();

    QCOMPARE(m_core->sendWaybill(quint32(id)), int(UtmStoredItem::SentToUtm));

    QCOMPARE(requestLines(m_rig->utm()), QStringList{target});
    QCOMPARE(column("docs", "xml_version", id), QString::number(sentVersion));
    QCOMPARE(column("docs", "utm_state", id), QStringLiteral("1"));
    const QString guid = column("docs", "guid", id);
    QVERIFY(!guid.isEmpty() && guid != QStringLiteral("NULL"));
    QVERIFY(m_rig->utm().outgoingUrls().join(QLatin1Char(' ')).contains(QStringLiteral("WayBill")));
    QVERIFY(
        hasMessage(*m_rig->spies().serviceMessage, QStringLiteral("Накладная отправлена"), false));
    QVERIFY(utmTimer()->isActive());
}

// The partner's format, as the UTM's answer to a query about it gives it,
// is the format its waybills are posted in, their marks with them where the
// format carries them.
void TestCoreSending::waybillGoesInThePartnersFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("versionWb");
    QTest::addColumn<int>("storedVersion");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("partnerVersion");
    QTest::addColumn<int>("marks");

    // A return goes to the supplier in the supplier's format too, but never
    // in one older than its goods came in.
    for (int type : {int(WaybillItem::Outgoing), int(WaybillItem::Return)}) {
        const bool back = type == WaybillItem::Return;
        const auto row = [type, back](const char *name, const char *versionWb, int stored,
                                      int posted, int partner) {
            QTest::addRow("%s, %s", back ? "return" : "waybill", name)
                << type << QString::fromLatin1(versionWb) << stored
                << QStringLiteral("/opt/in/WayBill_v%1").arg(posted) << partner
                << (posted == 3 ? 2 : 0);
        };
        row("WayBill_v3", "WayBill_v3", 2, 3, 3);
        row("WayBill_v2", "WayBill_v2", 3, back ? 3 : 2, 2);
        row("WayBill, stored as the second", "WayBill", 2, 2, 1);
        row("WayBill, stored as the third", "WayBill", 3, 3, 1);
    }
}

void TestCoreSending::waybillGoesInThePartnersFormat()
{
    QFETCH(int, type);
    QFETCH(QString, versionWb);
    QFETCH(int, storedVersion);
    QFETCH(QString, target);
    QFETCH(int, partnerVersion);
    QFETCH(int, marks);

    const WaybillItem sample = EgaisSamples::outgoingWaybill();
    const int id = storeWaybill(type, storedVersion, 1);
    QVERIFY(id > 0);
    const QByteArray reply = partnerReply(sample.consignee.clientRegId, versionWb);
    const QString complaints = EgaisSchema::validate(reply, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    m_rig->utm().addIncoming(QStringLiteral("ReplyClient_v2"), reply);
    m_core->syncDocuments();
    QCOMPARE(m_rig->utm().incomingUrls(), QStringList());
    m_rig->utm().clearRequests();

    QCOMPARE(m_core->sendWaybill(quint32(id)), int(UtmStoredItem::SentToUtm));

    const QList<FakeUtm::Request> requests = m_rig->utm().requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().target, target);
    const FakeUtm::Part *file = requests.first().part(QStringLiteral("xml_file"));
    QVERIFY(file);
    QCOMPARE(file->content.count("<ce:amc>"), marks);
    const QString posted
        = EgaisSchema::validate(file->content, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(posted.isEmpty(), qPrintable(posted));
    QCOMPARE(
        DbSql::value(QStringLiteral("select xml_version from persons where client_reg_id = '%1'")
                         .arg(sample.consignee.clientRegId)),
        QString::number(partnerVersion));
}

void TestCoreSending::sendWaybillRefusals_data()
{
    QTest::addColumn<int>("outcome");
    QTest::newRow("failed") << int(Failed);
    QTest::newRow("gate closed") << int(GateClosed);
    QTest::newRow("unknown id") << int(Unknown);
}

void TestCoreSending::sendWaybillRefusals()
{
    QFETCH(int, outcome);
    int id = storeWaybill(WaybillItem::Outgoing, 3, 3, UtmStoredItem::SendFailed);
    QVERIFY(id > 0);
    QTimer *timer = utmTimer();
    timer->stop();
    if (outcome == Failed) {
        timer->start();
        m_rig->utm().addFault(
            FakeUtm::Fault::httpError(500, "fault", QStringLiteral("/opt/in/WayBill_v3"), 1));
    } else if (outcome == GateClosed) {
        timer->start();
        m_core->serviceState()->setWorkRefused(true);
    } else {
        id += 100;
    }
    m_rig->utm().clearRequests();

    const int result = m_core->sendWaybill(quint32(id));

    switch (outcome) {
    case Failed:
        QCOMPARE(result, int(UtmStoredItem::SendFailed));
        QCOMPARE(column("docs", "utm_state", id), QStringLiteral("3"));
        QVERIFY(hasError(*m_rig->spies().serviceError,
                         QStringLiteral("Ошибка отправки накладной в УТМ")));
        QVERIFY(timer->isActive());
        break;
    case GateClosed:
        QCOMPARE(result, int(UtmStoredItem::NotSent));
        QCOMPARE(column("docs", "utm_state", id), QStringLiteral("0"));
        QCOMPARE(m_rig->utm().requestCount(), 0);
        QVERIFY(timer->isActive());
        break;
    case Unknown:
        QCOMPARE(result, int(UtmStoredItem::NotInDatabase));
        QCOMPARE(m_rig->utm().requestCount(), 0);
        QCOMPARE(DbSql::count(QStringLiteral("docs"), QStringLiteral("utm_state <> 3")), 0);
        QVERIFY(hasMessage(*m_rig->spies().serviceMessage,
                           QStringLiteral("Накладная с ID %1 в базе не найдена").arg(id), true));
        // The timer was left as it stood (stopped here).
        QVERIFY(!timer->isActive());
        break;
    }
}

void TestCoreSending::unwrittenRefusalReturnsTheStoredState_data()
{
    QTest::addColumn<QString>("refusal"); // "gate closed", "mark sold"
    QTest::addColumn<int>("stored");
    QTest::newRow("the gate closed, failed before")
        << "gate closed" << int(UtmStoredItem::SendFailed);
    QTest::newRow("a mark sold, put off") << "mark sold" << int(UtmStoredItem::NotSent);
}

// A send refused before the post writes the state it leaves the waybill in
// (waiting for a session, or a draft again); when that write fails the row
// keeps its state, and the send returns the state stored: its callers tell
// the maker's server by it.
void TestCoreSending::unwrittenRefusalReturnsTheStoredState()
{
    QFETCH(QString, refusal);
    QFETCH(int, stored);
    const int id = storeWaybill(WaybillItem::Outgoing, 3, 3, stored);
    QVERIFY(id > 0);
    if (refusal == QLatin1String("gate closed")) {
        m_core->serviceState()->setWorkRefused(true);
    } else {
        QVERIFY(DbSql::exec(QStringLiteral(
            "insert into bills (id, id_client, cr_no, shift_no, bill_no, cr_date, device_date, "
            "oper_type) values (901, 1, 1, 1, 1, '2024-03-06 10:00:00', '2024-03-06 10:00:00', "
            "0)")));
        QVERIFY(DbSql::exec(QStringLiteral("insert into bill_positions (id_bill, position, "
                                           "operation, pdf, qty, price) values (901, 1, 0, '%1', "
                                           "1, 45000)")
                                .arg(EgaisSamples::exciseMarks(1).first())));
    }
    m_rig->utm().clearRequests();
    int result = -1;
    {
        InjectedFailure failure(QStringLiteral("docs"), QStringLiteral("update"),
                                QStringLiteral("new.utm_state <> old.utm_state"));
        QVERIFY(failure.isValid());
        result = m_core->sendWaybill(quint32(id));
    }
    QCOMPARE(column("docs", "utm_state", id), QString::number(stored));
    QCOMPARE(result, stored);
    QCOMPARE(m_rig->utm().requestCount(), 0);
}

void TestCoreSending::markListedAfterItsDocumentWentIsHeldAgain_data()
{
    // Whether the earlier return went before the marks answer was read, and
    // when (UTC); EGAIS made the answer on 2024-03-06 at 10:00, local time.
    QTest::addColumn<bool>("before");
    QTest::addColumn<QString>("went");
    QTest::addColumn<int>("result");
    QTest::newRow("went before the answer")
        << true << "'2024-03-05 10:00:00'" << int(UtmStoredItem::SentToUtm);
    QTest::newRow("went after the answer")
        << false << "datetime('now', '+1 hour')" << int(UtmStoredItem::ReturnedToDraft);
    QTest::newRow("went after the answer was made, before it was read")
        << true << "'2024-03-07 10:00:00'" << int(UtmStoredItem::ReturnedToDraft);
}

// A mark went back with an earlier return that EGAIS took; a marks answer of
// the UTM made after it lists the mark again (the consignee refused the
// return): the answer is the truth for it, and a waybill carrying the mark
// goes. A return that went after the answer was made, whenever the answer
// was read, keeps the mark out.
void TestCoreSending::markListedAfterItsDocumentWentIsHeldAgain()
{
    QFETCH(bool, before);
    QFETCH(QString, went);
    QFETCH(int, result);
    const int id = storeWaybill(WaybillItem::Outgoing, 3, 3, UtmStoredItem::UtmDraft);
    QVERIFY(id > 0);
    const QString batch = QStringLiteral("FB-000000043155432");
    const QStringList marks = EgaisSamples::exciseMarks(2);
    QVERIFY(DbSql::exec(QStringLiteral("insert into store (id, id_product, form_a_reg_id, "
                                       "form_b_reg_id, qty, store_kind) select 31, id_product, "
                                       "'FA-31', curr_form_b_reg_id, 2, 0 from doc_positions "
                                       "where id_doc = %1 and curr_form_b_reg_id = '%2'")
                            .arg(id)
                            .arg(batch)));
    const auto earlierReturn = [&] {
        return DbSql::exec(QStringLiteral("insert into docs (id, number, doc_date, id_doc_type, "
                                          "ship_date, id_shipper, id_consignee, utm_state, "
                                          "utm_state_date) select 950, 'В-0', '2024-03-06 "
                                          "10:00:00', 2, '2024-03-06 10:00:00', id_shipper, "
                                          "id_consignee, 2, %1 from docs where id = %2")
                               .arg(went)
                               .arg(id))
            && DbSql::exec(QStringLiteral("insert into doc_positions (id, id_doc, identity, "
                                          "id_product, qty) select 950, 950, 1, id_product, 1 "
                                          "from store where id = 31"))
            && DbSql::exec(QStringLiteral("insert into doc_fmarks (id_doc_position, fmark) values "
                                          "(950, '%1')")
                               .arg(marks.first()));
    };
    if (before)
        QVERIFY(earlierReturn());
    m_rig->utm().addIncoming(
        QStringLiteral("ReplyRestBCode"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<ns:Documents Version=\"1.0\" "
                       "xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
                       "xmlns:rbc=\"http://fsrar.ru/WEGAIS/ReplyRestBCode\" "
                       "xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonV3\">"
                       "<ns:Owner><ns:FSRAR_ID>%1</ns:FSRAR_ID></ns:Owner>"
                       "<ns:Document><ns:ReplyRestBCode>"
                       "<rbc:RestsDate>2024-03-06T10:00:00</rbc:RestsDate>"
                       "<rbc:Inform2RegId>%2</rbc:Inform2RegId>"
                       "<rbc:MarkInfo><ce:amc>%3</ce:amc><ce:amc>%4</ce:amc></rbc:MarkInfo>"
                       "</ns:ReplyRestBCode></ns:Document></ns:Documents>")
            .arg(QString::fromLatin1(CoreRig::FsrarId), batch, marks.at(0), marks.at(1))
            .toUtf8());
    QVERIFY(runSession());
    QCOMPARE(DbSql::count(QStringLiteral("store_fmarks")), 2);
    if (!before)
        QVERIFY(earlierReturn());
    m_rig->utm().clearRequests();

    QCOMPARE(m_core->sendWaybill(quint32(id)), result);
    QCOMPARE(m_rig->utm().requestCount() > 0, result == int(UtmStoredItem::SentToUtm));
}

void TestCoreSending::marksAnswerListingNoneKeepsTheMarksOut_data()
{
    QTest::addColumn<QString>("road"); // "put off", "sent again"
    QTest::newRow("put off, the answer in the session that sends it") << "put off";
    QTest::newRow("sent again after the answer") << "sent again";
}

// The UTM's newest answer on a batch's marks lists none of them (every
// bottle of it gone): a waybill carrying a mark of that batch never goes,
// put off or sent again, as its window keeps it out.
void TestCoreSending::marksAnswerListingNoneKeepsTheMarksOut()
{
    QFETCH(QString, road);
    const bool putOff = road == QLatin1String("put off");
    const int id = storeWaybill(WaybillItem::Outgoing, 3, 3,
                                putOff ? UtmStoredItem::NotSent : UtmStoredItem::SendFailed);
    QVERIFY(id > 0);
    const QString batch = QStringLiteral("FB-000000043155432");
    QVERIFY(DbSql::exec(QStringLiteral("insert into store (id, id_product, form_a_reg_id, "
                                       "form_b_reg_id, qty, store_kind) select 31, id_product, "
                                       "'FA-31', curr_form_b_reg_id, 2, 0 from doc_positions "
                                       "where id_doc = %1 and curr_form_b_reg_id = '%2'")
                            .arg(id)
                            .arg(batch)));
    m_rig->utm().addIncoming(QStringLiteral("ReplyRestBCode"),
                             QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                            "<ns:Documents Version=\"1.0\" "
                                            "xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
                                            "xmlns:rbc=\"http://fsrar.ru/WEGAIS/ReplyRestBCode\">"
                                            "<ns:Owner><ns:FSRAR_ID>%1</ns:FSRAR_ID></ns:Owner>"
                                            "<ns:Document><ns:ReplyRestBCode>"
                                            "<rbc:RestsDate>2024-03-06T10:00:00</rbc:RestsDate>"
                                            "<rbc:Inform2RegId>%2</rbc:Inform2RegId>"
                                            "</ns:ReplyRestBCode></ns:Document></ns:Documents>")
                                 .arg(QString::fromLatin1(CoreRig::FsrarId), batch)
                                 .toUtf8());
    m_rig->utm().clearRequests();
    QVERIFY(runSession());
    QVERIFY(m_rig->utm().incomingUrls().isEmpty());
    if (!putOff)
        QCOMPARE(m_core->sendWaybill(quint32(id)), int(UtmStoredItem::ReturnedToDraft));
    for (const FakeUtm::Request &request : m_rig->utm().requests())
        QVERIFY2(request.method != "POST", qPrintable(request.path));
    QCOMPARE(column("docs", "utm_state", id), QString::number(UtmStoredItem::UtmDraft));
}

// Two answers of the UTM on one batch's marks read out of order: the newer
// one (without the first mark) is read first. The older one read after it
// tells nothing new, and a waybill put off with that mark never goes.
void TestCoreSending::olderMarksAnswerReadLaterListsNothingAgain()
{
    const int id = storeWaybill(WaybillItem::Outgoing, 3, 3, UtmStoredItem::NotSent);
    QVERIFY(id > 0);
    const QString batch = QStringLiteral("FB-000000043155432");
    const QStringList marks = EgaisSamples::exciseMarks(2);
    QVERIFY(DbSql::exec(QStringLiteral("insert into store (id, id_product, form_a_reg_id, "
                                       "form_b_reg_id, qty, store_kind) select 31, id_product, "
                                       "'FA-31', curr_form_b_reg_id, 2, 0 from doc_positions "
                                       "where id_doc = %1 and curr_form_b_reg_id = '%2'")
                            .arg(id)
                            .arg(batch)));
    const auto answer = [&](const char *restsDate, const QStringList &listed) {
        QString amcs;
        for (const QString &mark : listed)
            amcs += QStringLiteral("<ce:amc>%1</ce:amc>").arg(mark);
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<ns:Documents Version=\"1.0\" "
                              "xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
                              "xmlns:rbc=\"http://fsrar.ru/WEGAIS/ReplyRestBCode\" "
                              "xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonV3\">"
                              "<ns:Owner><ns:FSRAR_ID>%1</ns:FSRAR_ID></ns:Owner>"
                              "<ns:Document><ns:ReplyRestBCode>"
                              "<rbc:RestsDate>%2</rbc:RestsDate>"
                              "<rbc:Inform2RegId>%3</rbc:Inform2RegId>"
                              "<rbc:MarkInfo>%4</rbc:MarkInfo>"
                              "</ns:ReplyRestBCode></ns:Document></ns:Documents>")
            .arg(QString::fromLatin1(CoreRig::FsrarId), QLatin1String(restsDate), batch, amcs)
            .toUtf8();
    };
    m_rig->utm().addIncoming(QStringLiteral("ReplyRestBCode"),
                             answer("2024-03-06T11:00:00", marks.mid(1)));
    m_rig->utm().addIncoming(QStringLiteral("ReplyRestBCode"),
                             answer("2024-03-06T10:00:00", marks));
    m_rig->utm().clearRequests();
    QVERIFY(runSession());
    QVERIFY(m_rig->utm().incomingUrls().isEmpty());
    QCOMPARE(DbStoreController().loadMarksByFormB(batch), marks.mid(1));
    for (const FakeUtm::Request &request : m_rig->utm().requests())
        QVERIFY2(request.method != "POST", qPrintable(request.path));
    QCOMPARE(column("docs", "utm_state", id), QString::number(UtmStoredItem::UtmDraft));
}

void TestCoreSending::waybillTheUtmHoldsIsNotSentAgain_data()
{
    QTest::addColumn<int>("utmState");
    QTest::addColumn<int>("posted");
    QTest::addColumn<int>("result");
    QTest::newRow("sent") << int(UtmStoredItem::SentToUtm) << 0 << int(UtmStoredItem::SentToUtm);
    QTest::newRow("processed") << int(UtmStoredItem::ProcessedInUtm) << 0
                               << int(UtmStoredItem::ProcessedInUtm);
    QTest::newRow("loaded from the UTM")
        << int(UtmStoredItem::LoadedFromUtm) << 0 << int(UtmStoredItem::LoadedFromUtm);
    // Deferred, or made by the maker's server: still to go.
    QTest::newRow("new") << int(UtmStoredItem::NotSent) << 1 << int(UtmStoredItem::SentToUtm);
    QTest::newRow("failed before")
        << int(UtmStoredItem::SendFailed) << 1 << int(UtmStoredItem::SentToUtm);
}

void TestCoreSending::waybillTheUtmHoldsIsNotSentAgain()
{
    QFETCH(int, utmState);
    QFETCH(int, posted);
    QFETCH(int, result);
    const int id = storeWaybill(WaybillItem::Outgoing, 3, 3, utmState);
    QVERIFY(id > 0);
    const QString guid = column("docs", "guid", id);
    m_rig->utm().clearRequests();

    QCOMPARE(m_core->sendWaybill(quint32(id)), result);

    QCOMPARE(requestLines(m_rig->utm()).size(), posted);
    QCOMPARE(column("docs", "utm_state", id), QString::number(result));
    if (posted == 0)
        QCOMPARE(column("docs", "guid", id), guid);
}

void TestCoreSending::sessionTickDuringTheSend()
{
    const int id = storeWaybill(WaybillItem::Outgoing, 3, 3);
    QVERIFY(id > 0);
    FakeUtm &utm = m_rig->utm();
    utm.addFault(
        FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/in/WayBill_v3"), 1));
    QTimer *timer = utmTimer();
    timer->setInterval(CoreRig::SlowAnswerMs / 10);
    timer->start();
    utm.clearRequests();
    bool stoppedDuringTheSend = false;
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 1; },
        [&] { stoppedDuringTheSend = !timer->isActive(); });

    QCOMPARE(m_core->sendWaybill(quint32(id)), int(UtmStoredItem::SentToUtm));

    QVERIFY(stoppedDuringTheSend);
    QCOMPARE(requestLines(utm), QStringList{QStringLiteral("POST /opt/in/WayBill_v3")});
    QVERIFY(timer->isActive());
    timer->stop();
}

void TestCoreSending::sendAct_data()
{
    QTest::addColumn<int>("outcome");
    QTest::newRow("sent") << int(Sent);
    QTest::newRow("failed") << int(Failed);
    QTest::newRow("gate closed") << int(GateClosed);
    QTest::newRow("unknown id") << int(Unknown);
}

void TestCoreSending::sendAct()
{
    QFETCH(int, outcome);
    int id = storeAct(UtmStoredItem::UtmDraft);
    QVERIFY(id > 0);
    if (outcome == Failed) {
        m_rig->utm().addFault(
            FakeUtm::Fault::httpError(500, "fault", QStringLiteral("/opt/in/ActWriteOff_v2"), 1));
    } else if (outcome == GateClosed) {
        m_core->serviceState()->setWorkRefused(true);
    } else if (outcome == Unknown) {
        id += 100;
    }
    m_rig->utm().clearRequests();

    m_core->sendAct(quint32(id));

    const QSignalSpy &messages = *m_rig->spies().serviceMessage;
    switch (outcome) {
    case Sent: {
        QCOMPARE(requestLines(m_rig->utm()).count(QStringLiteral("POST /opt/in/ActWriteOff_v2")),
                 1);
        QCOMPARE(column("acts", "utm_state", id), QStringLiteral("2"));
        const QString guid = column("acts", "guid", id);
        QVERIFY(!guid.isEmpty() && guid != QStringLiteral("NULL"));
        QVERIFY(hasMessage(messages, QStringLiteral("Акт 15 от 01.03.2016 отправлен в УТМ"), true));
        break;
    }
    case Failed:
        QCOMPARE(column("acts", "utm_state", id), QStringLiteral("3"));
        QVERIFY(hasError(*m_rig->spies().serviceError,
                         QStringLiteral("Ошибка отправки в УТМ акта 15 от 01.03.2016")));
        break;
    case GateClosed:
        QCOMPARE(column("acts", "utm_state", id), QStringLiteral("5"));
        QCOMPARE(m_rig->utm().requestCount(), 0);
        break;
    case Unknown:
        QCOMPARE(m_rig->utm().requestCount(), 0);
        QCOMPARE(DbSql::count(QStringLiteral("acts"), QStringLiteral("utm_state <> 5")), 0);
        QVERIFY(hasMessage(messages, QStringLiteral("Акт с ID %1 в базе не найден").arg(id), true));
        break;
    }
}

void TestCoreSending::busyControllerDefersTheSend()
{
    const int waybill = storeWaybill(WaybillItem::Outgoing, 3, 3, UtmStoredItem::UtmDraft);
    const int act = storeAct(UtmStoredItem::UtmDraft);
    QVERIFY(waybill > 0 && act > 0);
    // The samples share their marks: a bottle written off by the act would
    // not be the waybill's to ship. Other bottles are written off.
    QVERIFY(DbSql::exec(QStringLiteral(
        "update act_fmarks set fmark = substr(fmark, 1, 3) || 'W' || substr(fmark, 5)")));
    FakeUtm &utm = m_rig->utm();
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/out"), 1));
    int waybillResult = -1;
    QStringList statesWhileBusy;
    int requestsWhileBusy = -1;
    // While the session's listing waits (the home page and the listing asked).
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 2; },
        [&] {
            const int before = utm.requestCount();
            waybillResult = m_core->sendWaybill(quint32(waybill));
            m_core->sendAct(quint32(act));
            requestsWhileBusy = utm.requestCount() - before;
            statesWhileBusy << column("docs", "utm_state", waybill)
                            << column("acts", "utm_state", act);
        });
    utm.clearRequests();

    // The session's own deferred sending, after the listing, sends them.
    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));

    QCOMPARE(waybillResult, int(UtmStoredItem::NotSent));
    QCOMPARE(requestsWhileBusy, 0);
    QCOMPARE(statesWhileBusy, (QStringList{QStringLiteral("0"), QStringLiteral("0")}));
    const QSignalSpy &messages = *m_rig->spies().serviceMessage;
    QVERIFY(hasMessage(
        messages,
        QStringLiteral("Отправка невозможна в данный момент, накладная поставлена в очередь"),
        false));
    QVERIFY(hasMessage(
        messages, QStringLiteral("Отправка невозможна в данный момент, акт поставлен в очередь"),
        false));

    QCOMPARE(column("docs", "utm_state", waybill), QStringLiteral("1"));
    QCOMPARE(column("acts", "utm_state", act), QStringLiteral("2"));
    const QStringList lines = requestLines(utm);
    QCOMPARE(lines.count(QStringLiteral("POST /opt/in/WayBill_v3")), 1);
    QCOMPARE(lines.count(QStringLiteral("POST /opt/in/ActWriteOff_v2")), 1);
}

void TestCoreSending::documentAnsweredWithoutUrlIsRefused_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("page");
    for (const char *document : {"waybill", "act"}) {
        for (const bool page : {false, true})
            QTest::addRow("%s, %s", document, page ? "an HTML page" : "an error")
                << QString::fromLatin1(document) << page;
    }
}

// A 200 whose body is whole but names no url is no document taken: the
// document is a failed send, and the user is told what the UTM said.
void TestCoreSending::documentAnsweredWithoutUrlIsRefused()
{
    QFETCH(QString, document);
    QFETCH(bool, page);
    const char *table = nullptr;
    QString post;
    const int id = storeToPost(document, &table, &post);
    QVERIFY(id > 0);
    m_rig->utm().setRoute("POST", post.mid(5), [page](const FakeUtm::Request &) {
        return page
            ? FakeUtm::Response::html("<html><body><h1>Сервис недоступен</h1></body></html>")
            : FakeUtm::Response::xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?><A><error>"
                                     "Документ не прошел валидацию</error></A>");
    });
    const QString words = page ? QStringLiteral("Сервис недоступен")
                               : QStringLiteral("Документ не прошел валидацию");

    postAs(document, id);

    QCOMPARE(column(table, "utm_state", id), QStringLiteral("3"));
    const QString refusal = document == QLatin1String("waybill")
        ? QStringLiteral("Ошибка отправки накладной в УТМ")
        : QStringLiteral("Ошибка отправки в УТМ акта 15 от 01.03.2016");
    QVERIFY(hasError(*m_rig->spies().serviceError, refusal + QStringLiteral(": ") + words));
}

// EGAIS's answer on every act the program sends is taken in and stored
// against the act, whose list then shows it: accepted, or refused.
void TestCoreSending::everyActSentGetsItsTicket_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("accepted");

    for (int type = ActItem::Confirmation; type <= ActItem::UnfixBarcode; ++type) {
        for (bool accepted : {true, false}) {
            const QString verdict
                = accepted ? QStringLiteral("accepted") : QStringLiteral("rejected");
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(type).arg(verdict)))
                << type << accepted;
        }
    }
}

void TestCoreSending::everyActSentGetsItsTicket()
{
    QFETCH(int, type);
    QFETCH(bool, accepted);

    const bool onWaybill = type <= ActItem::Discrepancy || type == ActItem::RepealRequest;
    ActItem act = onWaybill ? EgaisSamples::waybillAct(type) : EgaisSamples::stockAct(type);
    if (type >= ActItem::ChargeOn && type <= ActItem::TransferFromShop)
        act.description = type == ActItem::ChargeOn || type == ActItem::ChargeOnShop
            ? QStringLiteral("Излишки|Найдено при инвентаризации")
            : QStringLiteral("Порча|Бой при разгрузке");
    // An act on a waybill names it by its row.
    if (onWaybill) {
        WaybillItem received = EgaisSamples::outgoingWaybill();
        received.type = WaybillItem::Incoming;
        received.wbrId = act.wbrId;
        received.xmlVersion = 3;
        act.docLocalId = DbWaybillsController().insertWaybill(received);
        QVERIFY(act.docLocalId > 0);
    }
    const int id = DbActsController().insertAct(act);
    QVERIFY(id > 0);
    m_rig->utm().setTicketsForUploads(true, accepted);

    m_core->sendAct(quint32(id));
    QCOMPARE(column("acts", "utm_state", id), QStringLiteral("2"));
    // A stock act's first ticket says only that EGAIS took it: the next
    // session lets it go once the act is registered.
    for (int session = 0; session < 2; ++session)
        m_core->syncDocuments();

    QCOMPARE(m_rig->utm().incomingUrls(), QStringList());
    QVERIFY(DbSql::count(QStringLiteral("act_tickets"), QStringLiteral("id_act = %1").arg(id)) > 0);
    // The list shows the act by its last ticket.
    QCOMPARE(DbSql::value(QStringLiteral("select id_conclusion from act_tickets where id_act = %1 "
                                         "order by id desc limit 1")
                              .arg(id)),
             QString::number(accepted ? TicketItem::Accepted : TicketItem::Rejected));
}

// Every document the core posts is one the EGAIS schema takes: control
// characters are dropped from free text, where they mean nothing, and a
// document whose number, note or names the schema refuses is not posted at
// all but told. The document of each kind as the maker's server or a window
// stored it, through the core's send.
void TestCoreSending::postedDocumentsFitTheSchema_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("field"); // "number", "note", "base", "name", "partner"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("posted"); // the text as posted; empty: refused
    QTest::addColumn<QString>("told"); // a part of the error's text when refused

    const QString controls = QStringLiteral("бой\x01 и\x1f скол") + QChar(0xFFFF);
    const QString cleaned = QStringLiteral("бой и скол");
    // A number's bound: what the identity made of it leaves (the charge-on
    // act writes no identity: its number keeps the whole 50).
    const struct
    {
        const char *kind;
        int numberBound;
        int noteBound; // 0: no note
        bool names;
    } kinds[] = {{"write-off", 39, 500, false},      {"fixation", 39, 500, false},
                 {"charge-on", 50, 500, true},       {"waybill act", 50, 500, false},
                 {"waybill act v1", 50, 500, false}, {"repeal", 50, 0, false},
                 {"waybill", 39, 200, true}};
    for (const auto &k : kinds) {
        const QString kind = QString::fromLatin1(k.kind);
        const auto row = [&](const char *what, const char *field, const QString &text,
                             const QString &posted, const char *told) {
            QTest::newRow(qPrintable(kind + QStringLiteral(", ") + QLatin1String(what)))
                << kind << field << text << posted << QString::fromUtf8(told);
        };
        const QString atBound = QString(k.numberBound, QLatin1Char('7'));
        row("number at the bound", "number", atBound, atBound, "");
        row("number past the bound", "number", atBound + QLatin1Char('7'), QString(),
            qPrintable(QStringLiteral("длиннее %1 символов").arg(k.numberBound)));
        row("number with a blank at its end", "number", QStringLiteral("15 "), QString(), "пробел");
        row("number with a blank at its start", "number", QStringLiteral(" 15"), QString(),
            "пробел");
        row("number with a control character", "number", QStringLiteral("1\x01") + "5", QString(),
            "управляющ");
        if (k.noteBound > 0) {
            row("note with control characters", "note", controls, cleaned, "");
            const QString note(k.noteBound, QChar(0x0416));
            row("note at the bound", "note", note, note, "");
            row("note past the bound", "note", note + QLatin1Char('.'), QString(),
                qPrintable(QStringLiteral("длиннее %1 символов").arg(k.noteBound)));
        }
        if (k.names) {
            const QString name(255, QChar(0x0416));
            row("name with control characters", "name", controls, cleaned, "");
            row("name at the bound", "name", name, name, "");
            row("name past the bound", "name", name + QLatin1Char('.'), QString(),
                "длиннее 255 символов");
        }
    }
    QTest::newRow("waybill, base with control characters") << "waybill"
                                                           << "base" << controls << cleaned << "";
    QTest::newRow("waybill, partner's name with control characters")
        << "waybill"
        << "partner" << controls << cleaned << "";
    QTest::newRow("waybill, partner's name past the bound")
        << "waybill"
        << "partner" << QString(256, QChar(0x0416)) << QString() << "длиннее 255 символов";
}

void TestCoreSending::postedDocumentsFitTheSchema()
{
    QFETCH(QString, kind);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, posted);
    QFETCH(QString, told);

    const bool isWaybill = kind == QLatin1String("waybill");
    int id = -1;
    QString path;
    if (isWaybill) {
        WaybillItem waybill = EgaisSamples::outgoingWaybill();
        if (field == QLatin1String("number"))
            waybill.number = text;
        else if (field == QLatin1String("note"))
            waybill.comment = text;
        else if (field == QLatin1String("base"))
            waybill.base = text;
        else if (field == QLatin1String("name"))
            waybill.positions[0].product.name = text;
        else
            waybill.consignee.fullName = text;
        waybill.makeIdentity();
        waybill.xmlVersion = 3;
        id = DbWaybillsController().insertWaybill(waybill);
        path = QStringLiteral("/opt/in/WayBill_v3");
    } else {
        const int type = kind == QLatin1String("write-off") ? ActItem::WriteOff
            : kind == QLatin1String("fixation")             ? ActItem::FixBarcode
            : kind == QLatin1String("charge-on")            ? ActItem::ChargeOn
            : kind == QLatin1String("repeal")               ? ActItem::RepealRequest
            : kind == QLatin1String("waybill act v1")       ? ActItem::Rejection
                                                            : ActItem::Discrepancy;
        const bool onWaybill = type <= ActItem::Discrepancy || type == ActItem::RepealRequest;
        ActItem act = onWaybill ? EgaisSamples::waybillAct(type) : EgaisSamples::stockAct(type);
        if (onWaybill) {
            WaybillItem received = EgaisSamples::outgoingWaybill();
            received.type = WaybillItem::Incoming;
            received.wbrId = act.wbrId;
            received.xmlVersion = kind == QLatin1String("waybill act v1") ? 1 : 3;
            act.docLocalId = DbWaybillsController().insertWaybill(received);
            QVERIFY(act.docLocalId > 0);
        }
        const QString note = field == QLatin1String("note") ? text : QStringLiteral("бой");
        act.description = type == ActItem::WriteOff ? QStringLiteral("Порча|") + note
            : type == ActItem::ChargeOn             ? QStringLiteral("Излишки|") + note
                                                    : note;
        if (field == QLatin1String("number"))
            act.actNumber = text;
        else if (field == QLatin1String("name"))
            act.positions[0].product.name = text;
        id = DbActsController().insertAct(act);
        path = type == ActItem::WriteOff     ? QStringLiteral("/opt/in/ActWriteOff_v2")
            : type == ActItem::FixBarcode    ? QStringLiteral("/opt/in/ActFixBarCode")
            : type == ActItem::ChargeOn      ? QStringLiteral("/opt/in/ActChargeOn_v2")
            : type == ActItem::RepealRequest ? QStringLiteral("/opt/in/RequestRepealWB")
            : type == ActItem::Rejection     ? QStringLiteral("/opt/in/WayBillAct")
                                             : QStringLiteral("/opt/in/WayBillAct_v3");
    }
    QVERIFY(id > 0);
    if (isWaybill)
        QVERIFY(DbSql::exec(
            QStringLiteral("update persons set xml_version = 3 where client_reg_id = '%1'")
                .arg(EgaisSamples::customer().clientRegId)));
    m_rig->utm().clearRequests();
    m_rig->dialogs().clear();

    if (isWaybill)
        m_core->sendWaybill(quint32(id));
    else
        m_core->sendAct(quint32(id));

    QList<QByteArray> documents;
    for (const FakeUtm::Request &request : m_rig->utm().requests()) {
        if (request.method == "POST") {
            QCOMPARE(request.path, path);
            const FakeUtm::Part *file = request.part(QStringLiteral("xml_file"));
            documents << (file ? file->content : QByteArray());
        }
    }
    const QString state = column(isWaybill ? "docs" : "acts", "utm_state", id);
    if (posted.isEmpty()) {
        QCOMPARE(documents.size(), 0);
        QCOMPARE(state, QStringLiteral("3"));
        AutoAnswerDialogs::openHeld();
        QStringList errors;
        for (const AutoAnswerDialogs::Request &request : m_rig->dialogs().requests())
            errors << request.text;
        QVERIFY2(errors.join(QLatin1Char('\n')).contains(told), qPrintable(errors.join('\n')));
        return;
    }
    QCOMPARE(documents.size(), 1);
    QCOMPARE(state, isWaybill ? QStringLiteral("1") : QStringLiteral("2"));
    const QString complaints
        = EgaisSchema::validate(documents.first(), QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    QVERIFY(QString::fromUtf8(documents.first()).contains(posted));
}

// Every stock act kind against its schema, on every road that posts one: a
// window's send, the session's deferred sending of an act put off, and an
// act of the maker's server. The content of each takes at least one line,
// and the charge-ons', the write-offs' and the transfers' lines a quantity
// above 0: an act that breaks either is told and never posted; the act as
// it stands goes, valid.
void TestCoreSending::stockActLinesFitTheirSchemaOnEveryRoad_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("lines"); // "as made", "none", "a line of 0"
    QTest::addColumn<QString>("told"); // empty: posted

    const int types[] = {ActItem::ChargeOn,     ActItem::WriteOff,       ActItem::ChargeOnShop,
                         ActItem::WriteOffShop, ActItem::TransferToShop, ActItem::TransferFromShop,
                         ActItem::FixBarcode,   ActItem::UnfixBarcode};
    for (const QString &road : {QStringLiteral("act from its window"),
                                QStringLiteral("deferred act"), QStringLiteral("server act")}) {
        for (const int type : types) {
            const auto row = [&](const char *lines, const char *told) {
                QTest::newRow(qPrintable(
                    QStringLiteral("%1, %2: %3").arg(road).arg(type).arg(QLatin1String(lines))))
                    << road << type << QString::fromLatin1(lines) << QString::fromUtf8(told);
            };
            row("as made", "");
            row("none", "В акте нет ни одной строки");
            // The fixations' lines carry no quantity.
            if (type <= ActItem::TransferFromShop)
                row("a line of 0", "Количество строки 2 должно быть больше нуля");
        }
    }
}

void TestCoreSending::stockActLinesFitTheirSchemaOnEveryRoad()
{
    QFETCH(QString, road);
    QFETCH(int, type);
    QFETCH(QString, lines);
    QFETCH(QString, told);

    ActItem act = EgaisSamples::stockAct(type);
    act.description = type == ActItem::ChargeOn || type == ActItem::ChargeOnShop
        ? QStringLiteral("Пересортица|бой")
        : type == ActItem::WriteOff || type == ActItem::WriteOffShop ? QStringLiteral("Порча|бой")
                                                                     : QStringLiteral("бой");
    // The release names its marked line alone.
    if (type == ActItem::UnfixBarcode)
        act.positions[1].marks.clear();
    if (lines == QLatin1String("none"))
        act.positions.clear();
    else if (lines == QLatin1String("a line of 0"))
        act.positions[1].quantity = 0;
    m_rig->utm().clearRequests();
    m_rig->dialogs().clear();

    int id = -1;
    if (road == QLatin1String("server act")) {
        act.id = 901;
        act.objVersion = 9010;
        act.status = ServerSyncedItem::ServerDocToSend;
        QVERIFY(QMetaObject::invokeMethod(m_core, "actLoaded", Q_ARG(ActItem, act)));
        id = DbSql::value(QStringLiteral("select id from acts where srv_id = 901")).toInt();
    } else {
        act.utmState = road == QLatin1String("deferred act") ? int(UtmStoredItem::NotSent)
                                                             : int(UtmStoredItem::UtmDraft);
        id = DbActsController().insertAct(act);
        QVERIFY(id > 0);
        postAs(road == QLatin1String("deferred act") ? road : QStringLiteral("act"), id);
    }
    QVERIFY(id > 0);

    const QString path = QStringLiteral("/opt/in/")
        + (type == ActItem::ChargeOn               ? QStringLiteral("ActChargeOn_v2")
               : type == ActItem::WriteOff         ? QStringLiteral("ActWriteOff_v2")
               : type == ActItem::ChargeOnShop     ? QStringLiteral("ActChargeOnShop_v2")
               : type == ActItem::WriteOffShop     ? QStringLiteral("ActWriteOffShop_v2")
               : type == ActItem::TransferToShop   ? QStringLiteral("TransferToShop")
               : type == ActItem::TransferFromShop ? QStringLiteral("TransferFromShop")
               : type == ActItem::FixBarcode       ? QStringLiteral("ActFixBarCode")
                                                   : QStringLiteral("ActUnFixBarCode"));
    QList<QByteArray> documents;
    for (const FakeUtm::Request &request : m_rig->utm().requests()) {
        if (request.method != "POST")
            continue;
        QCOMPARE(request.path, path);
        const FakeUtm::Part *file = request.part(QStringLiteral("xml_file"));
        documents << (file ? file->content : QByteArray());
    }
    if (told.isEmpty()) {
        QCOMPARE(documents.size(), 1);
        const QString complaints
            = EgaisSchema::validate(documents.first(), QStringLiteral("WB_DOC_SINGLE_01.xsd"));
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
        return;
    }
    QCOMPARE(documents.size(), 0);
    QCOMPARE(column("acts", "utm_state", id), QStringLiteral("3"));
    AutoAnswerDialogs::openHeld();
    QStringList errors;
    for (const AutoAnswerDialogs::Request &request : m_rig->dialogs().requests())
        errors << request.text;
    QVERIFY2(errors.join(QLatin1Char('\n')).contains(told), qPrintable(errors.join('\n')));
    if (road == QLatin1String("server act"))
        QCOMPARE(column("acts", "srv_state", id), QStringLiteral("12"));
}

// EGAIS's receipt of an act and its verdict on it may be listed, or read,
// in either order. The verdict decides what the act shows, also when its
// receipt is read after it; neither stays in the UTM, also for a stock act
// that was refused and so never registered.
void TestCoreSending::verdictOutranksTheReceiptReadAfterIt_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("receiptFirst");

    for (int type : {int(ActItem::Confirmation), int(ActItem::RepealRequest),
                     int(ActItem::WriteOff), int(ActItem::FixBarcode)}) {
        for (bool accepted : {true, false}) {
            for (bool receiptFirst : {true, false}) {
                QTest::newRow(qPrintable(
                    QStringLiteral("%1, %2, %3")
                        .arg(type)
                        .arg(QLatin1String(accepted ? "accepted" : "refused"))
                        .arg(QLatin1String(receiptFirst ? "receipt first" : "receipt read after"))))
                    << type << accepted << receiptFirst;
            }
        }
    }
}

void TestCoreSending::verdictOutranksTheReceiptReadAfterIt()
{
    QFETCH(int, type);
    QFETCH(bool, accepted);
    QFETCH(bool, receiptFirst);

    const bool onWaybill = type <= ActItem::Discrepancy || type == ActItem::RepealRequest;
    ActItem act = onWaybill ? EgaisSamples::waybillAct(type) : EgaisSamples::stockAct(type);
    if (type == ActItem::WriteOff)
        act.description = QStringLiteral("Порча|Бой при разгрузке");
    if (onWaybill) {
        WaybillItem received = EgaisSamples::outgoingWaybill();
        received.type = WaybillItem::Incoming;
        received.wbrId = act.wbrId;
        received.xmlVersion = 3;
        act.docLocalId = DbWaybillsController().insertWaybill(received);
        QVERIFY(act.docLocalId > 0);
    }
    const int id = DbActsController().insertAct(act);
    QVERIFY(id > 0);
    m_core->sendAct(quint32(id));
    QCOMPARE(column("acts", "utm_state", id), QStringLiteral("2"));
    const QString guid = column("acts", "guid", id);
    QVERIFY(!guid.isEmpty());
    QString uploaded;
    for (const FakeUtm::Request &request : m_rig->utm().requests()) {
        if (request.path.startsWith(QLatin1String("/opt/in/")))
            uploaded = request.path.mid(QStringLiteral("/opt/in/").size());
    }
    QVERIFY(!uploaded.isEmpty());

    FakeUtm::Ticket receipt;
    receipt.transportId = guid;
    receipt.docType = uploaded;
    receipt.date = QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30));
    FakeUtm::Ticket verdict = receipt;
    verdict.date = receipt.date.addSecs(90);
    verdict.operation = true;
    verdict.accepted = accepted;
    verdict.comment = accepted ? QStringLiteral("Проведено") : QStringLiteral("Отказано");
    if (accepted && !onWaybill)
        verdict.regId = QStringLiteral("ACT-0000000042");
    FakeUtm &utm = m_rig->utm();
    if (receiptFirst)
        utm.addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(receipt), guid);
    utm.addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(verdict), guid);
    if (!receiptFirst)
        utm.addIncoming(QStringLiteral("Ticket"), FakeUtm::ticket(receipt), guid);

    for (int session = 0; session < 2; ++session)
        m_core->syncDocuments();

    QCOMPARE(utm.incomingUrls(), QStringList());
    // The list shows the act by its last ticket.
    QCOMPARE(DbSql::value(QStringLiteral("select id_conclusion || ' ' || comment from act_tickets "
                                         "where id_act = %1 order by id desc limit 1")
                              .arg(id)),
             QStringLiteral("%1 %2")
                 .arg(accepted ? TicketItem::Accepted : TicketItem::Rejected)
                 .arg(verdict.comment));
}

void TestCoreSending::unstoredAcceptanceIsNotPostedAgain_data()
{
    QTest::addColumn<QString>("document"); // how it goes
    QTest::addColumn<int>("failingUpdate"); // the first update of its table that fails
    QTest::addColumn<QString>("state"); // its UTM state once the database works again

    // A document is marked as sent before its POST, and what the UTM
    // answered is written in the next update (its state with its guid); a
    // waybill's first update is its format version, before the mark.
    QTest::newRow("deferred act") << "deferred act" << 2 << "2";
    QTest::newRow("act from a window") << "act" << 2 << "2";
    QTest::newRow("waybill") << "waybill" << 3 << "1";
}

void TestCoreSending::unstoredAcceptanceIsNotPostedAgain()
{
    QFETCH(QString, document);
    QFETCH(int, failingUpdate);
    QFETCH(QString, state);
    const bool isWaybill = document == QStringLiteral("waybill");
    const char *table = nullptr;
    QString post;
    const int id = storeToPost(document, &table, &post);
    QVERIFY(id > 0);
    FakeUtm &utm = m_rig->utm();
    utm.clearRequests();
    {
        InjectedFailure failure(QLatin1String(table), QStringLiteral("update"), failingUpdate);
        QVERIFY(failure.isValid());
        QCOMPARE(postAs(document, id), isWaybill ? int(UtmStoredItem::SentToUtm) : -1);
        QCOMPARE(requestLines(utm).count(post), 1);

        // Reported as what it is, not as sent.
        bool reported = false;
        for (const QList<QVariant> &args : *m_rig->spies().serviceError) {
            const ServiceError error = args.at(0).value<ServiceError>();
            reported = reported
                || (error.serviceId == ServiceMessage::DatabaseService
                    && error.message.contains(QStringLiteral("ID %1 ").arg(id)));
        }
        QVERIFY(reported);
        const QSignalSpy &messages = *m_rig->spies().serviceMessage;
        QVERIFY(!hasMessage(messages, QStringLiteral("Накладная отправлена"), false));
        QVERIFY(!hasMessage(messages, QStringLiteral("Акт отправлен"), false));
        QVERIFY(
            !hasMessage(messages, QStringLiteral("Акт 15 от 01.03.2016 отправлен в УТМ"), true));

        // The next session does not post it to EGAIS again, nor does its
        // window's send.
        QVERIFY(runSession());
        QCOMPARE(requestLines(utm).count(post), 1);
        if (isWaybill)
            m_core->sendWaybill(quint32(id));
        else
            m_core->sendAct(quint32(id));
        QCOMPARE(requestLines(utm).count(post), 1);
    }
    // Once the database takes writes again the document is recorded as sent.
    QVERIFY(runSession());
    QCOMPARE(requestLines(utm).count(post), 1);
    QCOMPARE(column(table, "utm_state", id), state);
    const QString guid = column(table, "guid", id);
    QVERIFY(!guid.isEmpty() && guid != QStringLiteral("NULL"));
}

void TestCoreSending::documentNotMarkedAsSentIsNotPosted_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("markingUpdate"); // the update that marks it as sent
    QTest::newRow("deferred act") << "deferred act" << 1;
    QTest::newRow("act from a window") << "act" << 1;
    QTest::newRow("waybill") << "waybill" << 2;
}

void TestCoreSending::answersToAnUnstoredAcceptanceAreTakenIn_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("failingUpdate"); // that of its guid
    // A document is marked as sent before its POST; a waybill's first
    // update is its format version, before that.
    QTest::newRow("deferred act") << "deferred act" << 2;
    QTest::newRow("act from a window") << "act" << 2;
    QTest::newRow("waybill") << "waybill" << 3;
}

// A program killed during a POST finds the document as its row says: one
// whose row cannot say "sent" does not go.
void TestCoreSending::documentNotMarkedAsSentIsNotPosted()
{
    QFETCH(QString, document);
    QFETCH(int, markingUpdate);
    const bool isWaybill = document == QStringLiteral("waybill");
    const char *table = nullptr;
    QString post;
    const int id = storeToPost(document, &table, &post);
    QVERIFY(id > 0);
    FakeUtm &utm = m_rig->utm();
    utm.clearRequests();
    {
        InjectedFailure failure(QLatin1String(table), QStringLiteral("update"), markingUpdate);
        QVERIFY(failure.isValid());
        QCOMPARE(postAs(document, id), isWaybill ? int(UtmStoredItem::NotSent) : -1);
        QCOMPARE(requestLines(utm).count(post), 0);
        QVERIFY(hasError(*m_rig->spies().serviceError,
                         isWaybill ? QStringLiteral("Накладная с ID %1 не отправлена в УТМ: не "
                                                    "удалось отметить её в базе")
                                         .arg(id)
                                   : QStringLiteral("Акт с ID %1 не отправлен в УТМ: не удалось "
                                                    "отметить его в базе")
                                         .arg(id)));
    }
    QCOMPARE(column(table, "utm_state", id), QStringLiteral("0"));
    // It waits; once the database takes writes again, a session posts it.
    QVERIFY(runSession());
    QCOMPARE(requestLines(utm).count(post), 1);
    QCOMPARE(column(table, "utm_state", id), isWaybill ? QStringLiteral("1") : QStringLiteral("2"));
}

// The UTM took a document whose guid could not be stored, and EGAIS answered
// at once: its tickets, an outgoing waybill's registration. They wait in the
// UTM while nothing names that guid, and once the guid is stored the next
// sessions take them in, although the UTM lists nothing new.
void TestCoreSending::answersToAnUnstoredAcceptanceAreTakenIn()
{
    QFETCH(QString, document);
    QFETCH(int, failingUpdate);
    const bool isWaybill = document == QStringLiteral("waybill");
    const char *table = nullptr;
    QString post;
    const int id = storeToPost(document, &table, &post);
    QVERIFY(id > 0);
    FakeUtm &utm = m_rig->utm();
    utm.setTicketsForUploads(true);
    const QString regId = QStringLiteral("TTN-0000000005");
    {
        InjectedFailure failure(QLatin1String(table), QStringLiteral("update"), failingUpdate);
        QVERIFY(failure.isValid());
        QCOMPARE(postAs(document, id), isWaybill ? int(UtmStoredItem::SentToUtm) : -1);
        QVERIFY(!utm.incomingUrls().isEmpty());
        if (isWaybill) {
            const QString ticket = QString::fromUtf8(utm.document(utm.incomingUrls().first()));
            const QString guid = QRegularExpression(QStringLiteral("TransportId>([^<]+)<"))
                                     .match(ticket)
                                     .captured(1);
            QVERIFY(!guid.isEmpty());
            utm.addIncoming(
                QStringLiteral("FORM2REGINFO"),
                InboxSamples::formBV2(InboxSamples::formBOfV3(
                    QStringLiteral("ТН-17"), regId, QString::fromLatin1(CoreRig::FsrarId))),
                guid);
        }
        QVERIFY(runSession());
    }
    // The first stores the guid, the others find what answers it.
    for (int n = 0; n < 3; ++n)
        QVERIFY(runSession());
    QVERIFY(!column(table, "guid", id).isEmpty());
    if (isWaybill) {
        QCOMPARE(column(table, "wbr_id", id), regId);
        QCOMPARE(column(table, "utm_state", id), QStringLiteral("2"));
        // Only its Result ticket, which stays.
        QCOMPARE(utm.incomingUrls().size(), 1);
    } else {
        QVERIFY2(column(table, "reg_id", id).startsWith(QStringLiteral("ACT-")),
                 qPrintable(column(table, "reg_id", id)));
        QCOMPARE(utm.incomingUrls(), QStringList());
    }
}

TestCoreSending::Road TestCoreSending::road(const QString &name)
{
    const QString act = QStringLiteral("POST /opt/in/ActWriteOff_v2");
    if (name == QStringLiteral("waybill"))
        return {"docs", QStringLiteral("POST /opt/in/WayBill_v3"), 3};
    // The server's act is reported as received (its server state written)
    // before it goes.
    if (name == QStringLiteral("server act"))
        return {"acts", act, 3};
    return {"acts", act, 2};
}

void TestCoreSending::addRoads(const QStringList &names, const QString &suffix,
                               const std::function<void(QTestData &)> &more)
{
    for (const QString &name : names) {
        QTestData &row = QTest::newRow(qPrintable(name + suffix)) << name;
        if (more)
            more(row);
    }
}

int TestCoreSending::storeForRoad(const QString &name)
{
    if (name == QStringLiteral("waybill"))
        return storeWaybill(WaybillItem::Outgoing, 3, 3);
    if (name == QStringLiteral("deferred act"))
        return storeAct(UtmStoredItem::NotSent);
    if (name == QStringLiteral("act from its window"))
        return storeAct(UtmStoredItem::UtmDraft);
    return 0;
}

int TestCoreSending::postOnRoad(const QString &name, int id)
{
    if (name == QStringLiteral("server act")) {
        ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
        act.id = 901;
        act.objVersion = 9010;
        act.status = ServerSyncedItem::ServerDocToSend;
        if (!QMetaObject::invokeMethod(m_core, "actLoaded", Q_ARG(ActItem, act)))
            return -1;
        return DbSql::value(QStringLiteral("select id from acts where srv_id = 901")).toInt();
    }
    postAs(name == QStringLiteral("act from its window") ? QStringLiteral("act") : name, id);
    return id;
}

int TestCoreSending::postWhileItsWritesFail(const QString &name, bool accepted,
                                            const std::function<void()> &more, bool guidOnly)
{
    const Road along = road(name);
    FakeUtm &utm = m_rig->utm();
    if (!accepted)
        utm.addFault(FakeUtm::Fault::httpError(500, "fault", along.post.mid(5), 1));
    int id = storeForRoad(name);
    if (id < 0)
        return -1;
    utm.clearRequests();
    // The mark is the first write of the guid.
    InjectedFailure failure(QLatin1String(along.table),
                            guidOnly ? QStringLiteral("update of guid") : QStringLiteral("update"),
                            guidOnly ? 2 : along.firstUpdateAfterTheMark);
    if (!failure.isValid())
        return -1;
    id = postOnRoad(name, id);
    if (more)
        more();
    return id;
}

void TestCoreSending::everyAnswerIsStoredAtALaterSession_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("accepted"); // else refused: an HTTP error, nothing kept
    QTest::addColumn<bool>("gateClosed"); // at the later session
    addRoads(AllRoads, QStringLiteral(", refused"), [](QTestData &row) { row << false << false; });
    addRoads(AllRoads, QStringLiteral(", refused, gate closed"),
             [](QTestData &row) { row << false << true; });
    addRoads(AllRoads, QStringLiteral(", accepted, gate closed"),
             [](QTestData &row) { row << true << true; });
}

// What the UTM answered to a POST could not be written (the table's writes
// fail from the mark on, while the POST runs, then work again): the next
// session writes it, whether or not work with the UTM is allowed then, and
// nothing is posted again.
void TestCoreSending::everyAnswerIsStoredAtALaterSession()
{
    QFETCH(QString, road);
    QFETCH(bool, accepted);
    QFETCH(bool, gateClosed);
    const Road along = TestCoreSending::road(road);
    FakeUtm &utm = m_rig->utm();
    const int id = postWhileItsWritesFail(road, accepted);
    QVERIFY(id > 0);
    QCOMPARE(requestLines(utm).count(along.post), 1);
    QCOMPARE(column(along.table, "utm_state", id), QStringLiteral("1"));
    if (gateClosed)
        m_core->serviceState()->setWorkRefused(true);

    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));

    QCOMPARE(requestLines(utm).count(along.post), 1);
    const QString guid = column(along.table, "guid", id);
    if (!accepted) {
        QCOMPARE(column(along.table, "utm_state", id), QStringLiteral("3"));
        QVERIFY2(guid.isEmpty() || guid == QStringLiteral("NULL"), qPrintable(guid));
        return;
    }
    QCOMPARE(column(along.table, "utm_state", id),
             QString::number(along.table == QByteArray("docs") ? 1 : 2));
    QCOMPARE(guid, utm.outgoingReplyIds().last());
    // Written to the log as it came, before anything tried to store it.
    bool logged = false;
    for (const QString &line : m_rig->log().messages())
        logged = logged || (line.contains(QStringLiteral("ID %1,").arg(id)) && line.contains(guid));
    QVERIFY(logged);
}

void TestCoreSending::answerUnstoredAtTheEndIsInTheLog_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("guidOnly");
    addRoads(AllRoads, QStringLiteral(", accepted"), [](QTestData &row) { row << true << false; });
    addRoads(AllRoads, QStringLiteral(", refused"), [](QTestData &row) { row << false << false; });
    addRoads(AllRoads, QStringLiteral(", accepted, only the guid unwritable"),
             [](QTestData &row) { row << true << true; });
}

// The database refuses the answer's writes for the rest of the run: the
// log keeps the answer, and the next start finds the row as the mark left
// it, a document whose sending is not confirmed, and says so once. Where
// only the guid cannot be written, the row is not shown as sent without it
// either.
void TestCoreSending::answerUnstoredAtTheEndIsInTheLog()
{
    QFETCH(QString, road);
    QFETCH(bool, accepted);
    QFETCH(bool, guidOnly);
    const Road along = TestCoreSending::road(road);
    FakeUtm &utm = m_rig->utm();
    // A session fails the writes again; then the run ends.
    const int id = postWhileItsWritesFail(
        road, accepted,
        [this] {
            QMetaObject::invokeMethod(m_core, "utmSession");
            m_rig->destroyCore();
        },
        guidOnly);
    QVERIFY(id > 0);
    const QString answer = accepted ? utm.outgoingReplyIds().last() : QString();
    QStringList told;
    for (const QString &line : m_rig->log().messages()) {
        if (line.contains(QStringLiteral("ID %1,").arg(id))
            && (accepted ? line.contains(answer) : line.contains(QStringLiteral("не принял"))))
            told << line;
    }
    QVERIFY2(!told.isEmpty(), qPrintable(m_rig->log().messages().join(QLatin1Char('\n'))));
    // The closing line says what the next start finds.
    QStringList closing;
    for (const QString &line : m_rig->log().messages()) {
        if (line.contains(QStringLiteral("так и не записан")))
            closing << line;
    }
    QCOMPARE(closing.size(), 1);
    QVERIFY2(closing.first().contains(QStringLiteral("ID %1;").arg(id))
                 && closing.first().contains(QStringLiteral("будет показана как неподтверждённая")),
             qPrintable(closing.first()));

    m_core = m_rig->startCore();
    // As the mark left it: sent, without what the UTM answered.
    QCOMPARE(column(along.table, "utm_state", id), QStringLiteral("1"));
    const QString guid = column(along.table, "guid", id);
    QVERIFY2(guid.isEmpty() || guid == QStringLiteral("NULL"), qPrintable(guid));
    // Told in a box nothing waits for: the start goes on meanwhile.
    QCOMPARE(noticesOfUnconfirmed(), 1);
    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));
    QCOMPARE(noticesOfUnconfirmed(), 1);
    // Not posted again by the new run.
    QCOMPARE(requestLines(utm).count(along.post), 0);
}

void TestCoreSending::guidIsStoredBeforeTheOutboxIsListed_data()
{
    QTest::addColumn<QString>("road");
    addRoads(QStringList{"deferred act", "act from its window", "server act"}, QString(), nullptr);
}

// After the UTM took an act, the send lists the UTM's outbox; the act's
// guid is in its row by then, so that a program killed during a slow
// listing still knows what EGAIS answers to.
void TestCoreSending::guidIsStoredBeforeTheOutboxIsListed()
{
    QFETCH(QString, road);
    const Road along = TestCoreSending::road(road);
    FakeUtm &utm = m_rig->utm();
    FakeUtm::Fault slowListing = FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/in", 1);
    slowListing.method = "GET";
    utm.addFault(slowListing);
    int id = storeForRoad(road);
    QVERIFY(id >= 0);
    utm.clearRequests();
    QString rowDuringTheListing;
    const QString listing = QStringLiteral("GET /opt/in");
    whenTrue(
        m_core, [&utm, listing] { return requestLines(utm).contains(listing); },
        [&rowDuringTheListing] {
            rowDuringTheListing = DbSql::value(QStringLiteral(
                "select utm_state || '|' || guid from acts order by id desc limit 1"));
        });

    id = postOnRoad(road, id);

    QVERIFY(id > 0);
    QCOMPARE(requestLines(utm).count(along.post), 1);
    QCOMPARE(rowDuringTheListing, QStringLiteral("2|") + utm.outgoingReplyIds().last());
}

void TestCoreSending::unstoredAcceptanceIsToldOnceTheExchangeEnds_data()
{
    QTest::addColumn<QString>("road");
    addRoads(QStringList{"deferred act", "act from its window", "server act"}, QString(), nullptr);
}

// The UTM took an act whose answer cannot be written: the database error
// that says so opens a dialog in the window, and the UTM controller is free
// again by then, so that nothing waits on the user (cheques, sessions).
void TestCoreSending::unstoredAcceptanceIsToldOnceTheExchangeEnds()
{
    QFETCH(QString, road);
    QStringList told;
    QObject context;
    connect(m_core, &TessarinCore::serviceError, &context,
            [this, &told](const ServiceError &error) {
                if (error.message.contains(QStringLiteral("принят УТМ")))
                    told << (m_core->utmController()->isBusy() ? QStringLiteral("busy")
                                                               : QStringLiteral("free"));
            });

    const int id = postWhileItsWritesFail(road, true);

    QVERIFY(id > 0);
    QCOMPARE(told, QStringList{QStringLiteral("free")});
}

void TestCoreSending::answerLostAfterTheWholeRequestIsUnconfirmed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("utmTakesIt");
    QTest::addColumn<int>("meanwhile");
    const auto add = [](const QString &what, int fault, bool takes, int meanwhile) {
        addRoads(AllRoads, what, [=](QTestData &row) { row << fault << takes << meanwhile; });
    };
    const int dropped = int(FakeUtm::Fault::CloseWithoutAnswer);
    add(QStringLiteral(", dropped, the UTM took it"), dropped, true, Nothing);
    add(QStringLiteral(", dropped, the UTM took it, a cheque waits"), dropped, true, ChequeWaits);
    // The acts' failure is shown from within their exchange (the waybill's
    // is not): a call handled then is refused.
    addRoads(QStringList{"deferred act", "act from its window", "server act"},
             QStringLiteral(", dropped, the UTM took it, a call refused meanwhile"),
             [=](QTestData &row) { row << dropped << true << int(RefusedCall); });
    add(QStringLiteral(", dropped, the UTM kept nothing"), dropped, false, Nothing);
    add(QStringLiteral(", timed out"), int(FakeUtm::Fault::Delay), true, Nothing);
    add(QStringLiteral(", timed out, a cheque waits"), int(FakeUtm::Fault::Delay), true,
        ChequeWaits);
    // A 200 whose body breaks off, or whose XML does: not an answer read.
    add(QStringLiteral(", 200 cut short"), int(FakeUtm::Fault::TruncatedBody), true, Nothing);
    add(QStringLiteral(", 200 unreadable"), int(FakeUtm::Fault::MalformedBody), true, Nothing);
}

// The UTM got the whole POST and no answer it completed came back (the
// connection dropped, the wait timed out, a 200 broke off or cannot be
// read): whether it holds the document is not known. The row keeps the mark
// without a guid, is shown so, and is posted again only on the user's word.
// What ran after the exchange and before its record (a cheque that waited
// for it, a call refused in the window's pass of the events as the failure
// is shown) changes nothing of that.
void TestCoreSending::answerLostAfterTheWholeRequestIsUnconfirmed()
{
    QFETCH(QString, name);
    QFETCH(int, fault);
    QFETCH(bool, utmTakesIt);
    QFETCH(int, meanwhile);
    const Road along = road(name);
    FakeUtm &utm = m_rig->utm();
    const bool timedOut = fault == int(FakeUtm::Fault::Delay);
    // The wait gives up well before the UTM answers. Only the document's
    // exchange waits that short time: it is set as the document goes (the
    // session's exchanges before it wait as ever), and the usual wait is
    // back once the document reached the UTM, its own time-out counting.
    FakeUtm::Fault lost = timedOut
        ? FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, along.post.mid(5), 1)
        : FakeUtm::Fault::of(FakeUtm::Fault::Kind(fault), along.post.mid(5), 1);
    lost.acts = utmTakesIt;
    if (timedOut)
        FakeUtm::usualWaitBackAt(lost, CoreRig::ConnectionTimeoutMs);
    utm.addFault(lost);
    // The cheque's answer comes later than the document's short wait, as a
    // loaded machine may bring it: the cheque still waits the usual time.
    if (timedOut && meanwhile == ChequeWaits)
        utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs / 4, QStringLiteral("/xml"), 1));
    int id = storeForRoad(name);
    QVERIFY(id >= 0);
    utm.clearRequests();

    // A register closes a cheque while the document goes; or the user's
    // click comes as the window shows the document's failure (and handles
    // the waiting events once).
    ServerThreadsController *threads = m_core->findChild<ServerThreadsController *>();
    QVERIFY(threads);
    QSignalSpy chequeAnswers(threads, &ServerThreadsController::closeBill);
    QObject context;
    bool armed = true;
    bool posting = false;
    whilePosting(&context, [&] {
        posting = true;
        if (timedOut)
            Settings::setConnectionTimeout(CoreRig::SlowAnswerMs / 8);
        if (meanwhile == ChequeWaits)
            closeCheque();
    });
    connect(m_core, &TessarinCore::serviceError, &context, [&](const ServiceError &) {
        if (meanwhile != RefusedCall || !posting || !std::exchange(armed, false))
            return;
        // The user reloads the outbox tab.
        QMetaObject::invokeMethod(
            &context, [this] { m_core->utmController()->getQueries(); }, Qt::QueuedConnection);
        DbReportGroup::handleEventsApart();
    });

    id = postOnRoad(name, id);
    QVERIFY(id > 0);
    QVERIFY(posting);
    QCOMPARE(requestLines(utm).count(along.post), 1);
    const PostingLedger::Kind kind
        = name == QStringLiteral("waybill") ? PostingLedger::Waybill : PostingLedger::Act;
    QCOMPARE(column(along.table, "utm_state", id) + QLatin1Char('|')
                 + column(along.table, "guid", id).remove(QStringLiteral("NULL")),
             QStringLiteral("1|"));
    QVERIFY(m_core->isUnconfirmed(kind, quint32(id)));
    // Told in a box that stays, as at a start; not again by the sessions.
    QCOMPARE(noticesOfUnconfirmed(), 1);
    if (meanwhile == ChequeWaits) {
        QTRY_COMPARE(chequeAnswers.count(), 1);
        QCOMPARE(chequeAnswers.at(0).at(0).value<quint8>(), quint8(1));
        QCOMPARE(requestLines(utm).count(QStringLiteral("POST /xml")), 1);
    }
    if (meanwhile == RefusedCall)
        QVERIFY(!armed);
    // The server lists its act again: known, it is left as it is.
    if (name == QStringLiteral("server act"))
        QCOMPARE(postOnRoad(name, id), id);
    // No session posts it by itself.
    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));
    QCOMPARE(requestLines(utm).count(along.post), 1);
    QCOMPARE(column(along.table, "utm_state", id), QStringLiteral("1"));
    QCOMPARE(noticesOfUnconfirmed(), 1);

    // Made here, it may be deleted on the user's word; the server's is not
    // deleted here (the server keeps its road back: resendToUtm finds the
    // row by its server id), and goes again when the server asks for it.
    if (name != QStringLiteral("server act")) {
        QCOMPARE(m_core->deletion(kind, quint32(id)), TessarinCore::Unconfirmed);
        return;
    }
    QVERIFY(m_core->deletion(kind, quint32(id)) != TessarinCore::Unconfirmed);
    QVERIFY(m_core->deletion(kind, quint32(id)) != TessarinCore::Deletable);
    QVERIFY(!m_core->deleteDocument(kind, quint32(id), true));
    QCOMPARE(column(along.table, "utm_state", id), QStringLiteral("1"));
    std::unique_ptr<ExtCommand> command(ExtCommand::create(
        {{QStringLiteral("name"), QStringLiteral("resendToUtm")},
         {QStringLiteral("uid"), QStringLiteral("79")},
         {QStringLiteral("data"),
          QVariantMap{{QStringLiteral("table"), 1}, {QStringLiteral("srv_id"), 901}}}},
        m_core));
    QVERIFY(command);
    QCOMPARE(command->execute().status, 3);
    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));
    QCOMPARE(requestLines(utm).count(along.post), 2);
    QCOMPARE(column(along.table, "utm_state", id), QStringLiteral("2"));
    QCOMPARE(column(along.table, "guid", id), utm.outgoingReplyIds().last());
}

void TestCoreSending::serversResendHoldsOverAnOwedAnswer_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("refused") << false;
    QTest::newRow("accepted") << true;
}

// The server's act was posted and what the UTM answered could not be
// written; the database works again when the server orders the act sent
// again: its word holds, and the next session posts the act.
void TestCoreSending::serversResendHoldsOverAnOwedAnswer()
{
    QFETCH(bool, accepted);
    const Road along = road(QStringLiteral("server act"));
    FakeUtm &utm = m_rig->utm();
    const int id = postWhileItsWritesFail(QStringLiteral("server act"), accepted);
    QVERIFY(id > 0);
    QCOMPARE(requestLines(utm).count(along.post), 1);

    std::unique_ptr<ExtCommand> command(ExtCommand::create(
        {{QStringLiteral("name"), QStringLiteral("resendToUtm")},
         {QStringLiteral("uid"), QStringLiteral("77")},
         {QStringLiteral("data"),
          QVariantMap{{QStringLiteral("table"), 1}, {QStringLiteral("srv_id"), 901}}}},
        m_core));
    QVERIFY(command);
    QCOMPARE(command->execute().status, 3);
    QCOMPARE(column("acts", "utm_state", id), QStringLiteral("0"));

    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));

    QCOMPARE(requestLines(utm).count(along.post), 2);
    QCOMPARE(column("acts", "utm_state", id), QStringLiteral("2"));
    QCOMPARE(column("acts", "guid", id), utm.outgoingReplyIds().last());
}

void TestCoreSending::answerIsStoredBeforeAWaitingChequeGoes_data()
{
    QTest::addColumn<QString>("road");
    addRoads(AllRoads, QString(), nullptr);
}

// A register closes a cheque while a document's POST waits: the cheque goes
// as soon as that exchange has ended, and what the UTM answered to the
// document is in its row before the cheque reaches the UTM, so that a
// program killed during the cheque's exchange still knows the document's
// guid, which is all EGAIS's answers to it are matched by.
void TestCoreSending::answerIsStoredBeforeAWaitingChequeGoes()
{
    QFETCH(QString, road);
    const Road along = TestCoreSending::road(road);
    FakeUtm &utm = m_rig->utm();
    // The cheque's answer waits while its exchange is looked at.
    utm.addFault(FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/xml"), 1));
    int id = storeForRoad(road);
    QVERIFY(id >= 0);
    utm.clearRequests();
    QSignalSpy chequeAnswers(m_core->findChild<ServerThreadsController *>(),
                             &ServerThreadsController::closeBill);
    QObject context;
    whilePosting(&context, [this] { closeCheque(); });
    QString rowAtTheCheque;
    const QString table = QLatin1String(along.table);
    whenTrue(
        &context, [&utm] { return requestLines(utm).contains(QStringLiteral("POST /xml")); },
        [&rowAtTheCheque, table] {
            rowAtTheCheque = DbSql::value(
                QStringLiteral("select utm_state || '|' || coalesce(guid, '') from %1 order by "
                               "id desc limit 1")
                    .arg(table));
        });

    id = postOnRoad(road, id);

    QVERIFY(id > 0);
    QTRY_COMPARE(chequeAnswers.count(), 1);
    QCOMPARE(chequeAnswers.at(0).at(0).value<quint8>(), quint8(1));
    const QString guid = column(along.table, "guid", id);
    QVERIFY(utm.outgoingReplyIds().contains(guid));
    QCOMPARE(rowAtTheCheque, column(along.table, "utm_state", id) + QLatin1Char('|') + guid);
}

QTEST_MAIN(TestCoreSending)
#include "tst_coresending.moc"
