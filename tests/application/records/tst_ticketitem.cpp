/*
 * Tests how a ticket is read from XML, how it is exchanged as a map with the server's keys, and
 * how its document type and verdict become numbers. ticket() writes a full document for a type and
 * a Verdict, while tests of single rules pass short fragments to read(). The terminal id in
 * Settings is shared by all tests and goes into the identifiers the record builds, so init() and
 * cleanup() reset it around each run. An unread or unknown verdict must end as 0, which is not
 * accepted.
 */
#include "records/ticketitem.h"
#include "settings/settings.h"

#include "fixtures/egaisschema.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Selects the block that ticket() writes: the first two give a Result, the next three an
// OperationResult, None neither. These numbers are not the conclusion codes; the table in
// ticketsOfEachTypeAndVerdict_data() pairs the two.
enum Verdict { ResultAccepted, ResultRejected, Confirmed, UnConfirmed, OperationRejected, None };

// A ticket as the UTM delivers it, about a document of that type.
QByteArray ticket(const QString &docType, Verdict verdict)
{
    QString body;
    switch (verdict) {
    case ResultAccepted:
    case ResultRejected:
        body = QStringLiteral("<tc:Result><tc:Conclusion>%1</tc:Conclusion>"
                              "<tc:ConclusionDate>2019-03-16T10:11:12</tc:ConclusionDate>"
                              "<tc:Comments>Документ успешно принят.</tc:Comments></tc:Result>")
                   .arg(verdict == ResultAccepted ? "Accepted" : "Rejected");
        break;
    case Confirmed:
    case UnConfirmed:
    case OperationRejected:
        // The name and the result vary separately. UnConfirmed is an accepted UnConfirm and reads
        // as 3, while OperationRejected is a rejected Confirm and reads as 2.
        body = QStringLiteral("<tc:OperationResult><tc:OperationName>%1</tc:OperationName>"
                              "<tc:OperationResult>%2</tc:OperationResult>"
                              "<tc:OperationComment>Накладная проведена</tc:OperationComment>"
                              "<tc:OperationDate>2019-03-16T10:11:12.500</tc:OperationDate>"
                              "</tc:OperationResult>")
                   .arg(verdict == UnConfirmed ? "UnConfirm" : "Confirm",
                        verdict == OperationRejected ? "Rejected" : "Accepted");
        break;
    case None:
        break;
    }
    // TicketDate is one second later than the dates in the verdict blocks, so a parser that took
    // the wrong date would be noticed. DocId, RegID and DocType stand before the verdict, which
    // the truncation test depends on.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<ns:Documents Version=\"1.0\" "
                          "xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
                          "xmlns:tc=\"http://fsrar.ru/WEGAIS/Ticket\">"
                          "<ns:Owner><ns:FSRAR_ID>030000194005</ns:FSRAR_ID></ns:Owner>"
                          "<ns:Document><ns:Ticket>"
                          "<tc:TicketDate>2019-03-16T10:11:13</tc:TicketDate>"
                          "<tc:Identity>1</tc:Identity>"
                          "<tc:DocId>7C3E2A10-1A2B-4C5D-8E9F-0A1B2C3D4E5F</tc:DocId>"
                          "<tc:TransportId>6f2b1c1e-8a54-4b0f-9d93-1f0d3c0e2a11</tc:TransportId>"
                          "<tc:RegID>TTN-0123456789</tc:RegID>"
                          "<tc:DocType>%1</tc:DocType>%2"
                          "</ns:Ticket></ns:Document></ns:Documents>")
        .arg(docType, body)
        .toUtf8();
}

// Drops the reader, so tests that check its error state afterwards create their own.
TicketItem read(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return TicketItem::fromXml(reader);
}

} // namespace

class TestTicketItem : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newTicketDefaults();
    void docTypeFromName_data();
    void docTypeFromName();
    void ticketsOfEachTypeAndVerdict_data();
    void ticketsOfEachTypeAndVerdict();
    void verdictTexts_data();
    void verdictTexts();
    void laterElementWins();
    void hostileInputEndsCleanly();
    void mapReader_data();
    void mapReader();
    void mapWriter();
    void actTicketGuid();
    void equality();
};

// Runs before each test function and each data row, so a terminal id set by one test can't leak
// into the next.
void TestTicketItem::init()
{
    Settings::restoreDefaults();
}

void TestTicketItem::cleanup()
{
    Settings::restoreDefaults();
}

void TestTicketItem::newTicketDefaults()
{
    const TicketItem t;
    // The casts pick the comparison of the base class, which checks the inherited part on its own.
    QVERIFY(static_cast<const ServerSyncedItem &>(t) == ServerSyncedItem());
    QVERIFY(static_cast<const UtmStoredItem &>(t) == UtmStoredItem());
    QCOMPARE(t.localId, -1);
    QCOMPARE(t.egaisObjectLocalId, -1);
    // A new ticket starts with the code that docTypeFromName() gives for WayBillAct, not with the
    // 255 for unknown names. A type of 1 therefore doesn't prove that a DocType was read.
    QCOMPARE(t.docType, 1);
    // No verdict yet: not accepted.
    QCOMPARE(t.conclusion, int(TicketItem::NoConclusion));
    QVERIFY(t.conclusionDate.isNull());
    QVERIFY(!t.hasOperationResult);
    for (const QString &text : {t.docId, t.transportId, t.regId, t.comments, t.actGuid})
        QVERIFY(text.isNull());
    // Unlike the texts above, the number starts empty but not null.
    QVERIFY(t.ticketNumber.isEmpty() && !t.ticketNumber.isNull());
    QVERIFY(t == TicketItem());
    // Registration returns the type's id, and 0 would mean an unknown type.
    QVERIFY(qRegisterMetaType<TicketItem>("TicketItem") != 0);
}

// Names match without regard to case, and different versions of a document share one code.
// Accepted suffixes depend on the name: WayBill goes with none, _v2 or _v3, while ActFixBarCode is
// known without a suffix and ActChargeOnShop with _v2. Anything else gives 255.
void TestTicketItem::docTypeFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::newRow("WayBill") << "WayBill" << 0;
    QTest::newRow("WAYBILL_V2") << "WAYBILL_V2" << 0;
    QTest::newRow("waybillact_v2") << "waybillact_v2" << 1;
    QTest::newRow("WayBillAct") << "WayBillAct" << 1;
    QTest::newRow("QueryResendDoc") << "QueryResendDoc" << 2;
    QTest::newRow("QUERYRESENDDOC_V2") << "QUERYRESENDDOC_V2" << 2;
    QTest::newRow("ActChargeOn") << "ActChargeOn" << 3;
    QTest::newRow("ActChargeOn_v2") << "ActChargeOn_v2" << 3;
    QTest::newRow("ActWriteOff") << "ActWriteOff" << 4;
    QTest::newRow("ActWriteOff_v2") << "ActWriteOff_v2" << 4;
    QTest::newRow("ActChargeOnShop_v2") << "ActChargeOnShop_v2" << 5;
    QTest::newRow("ActWriteOffShop_v2") << "ActWriteOffShop_v2" << 6;
    QTest::newRow("TransferToShop") << "TransferToShop" << 7;
    QTest::newRow("TransferToShop_v2") << "TransferToShop_v2" << 7;
    QTest::newRow("TransferFromShop") << "TransferFromShop" << 8;
    QTest::newRow("TRANSFERFROMSHOP_V2") << "TRANSFERFROMSHOP_V2" << 8;
    QTest::newRow("InfoVersionTTN") << "InfoVersionTTN" << 9;
    QTest::newRow("ActFixBarCode") << "ActFixBarCode" << 10;
    QTest::newRow("ActUnFixBarCode") << "ActUnFixBarCode" << 11;
    QTest::newRow("RequestRepealWB") << "RequestRepealWB" << 12;
    QTest::newRow("ACTFIXBARCODE_V2") << "ACTFIXBARCODE_V2" << 255;
    QTest::newRow("ConfirmRepealWB") << "ConfirmRepealWB" << 255;
    // The name is not trimmed, so a blank in front makes it unknown.
    QTest::newRow("leading blank") << " WAYBILL" << 255;
    QTest::newRow("third version") << "WayBill_v3" << 0;
    QTest::newRow("act, third version") << "WayBillAct_v3" << 1;
    QTest::newRow("fourth version") << "WayBill_v4" << 255;
    QTest::newRow("ActChargeOnShop") << "ActChargeOnShop" << 255;
    QTest::newRow("empty") << "" << 255;
}

void TestTicketItem::docTypeFromName()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QCOMPARE(TicketItem::docTypeFromName(name), type);
}

void TestTicketItem::ticketsOfEachTypeAndVerdict_data()
{
    QTest::addColumn<QString>("docType");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("conclusion");
    QTest::addColumn<bool>("operation");

    // The rows are the product of both tables: 11 types by 6 verdicts make 66. A new type or
    // verdict needs one entry here and is then tested in all combinations.
    const struct
    {
        const char *name;
        int type;
    } types[] = {{"WayBill_v2", 0},         {"WayBillAct_v2", 1},  {"QueryResendDoc", 2},
                 {"ActChargeOn_v2", 3},     {"ActWriteOff_v2", 4}, {"ActChargeOnShop_v2", 5},
                 {"ActWriteOffShop_v2", 6}, {"TransferToShop", 7}, {"TransferFromShop", 8},
                 {"InfoVersionTTN", 9},     {"WayBillAct_v3", 1}};
    const struct
    {
        const char *name;
        Verdict verdict;
        int conclusion;
        bool operation;
    } verdicts[] = {{"accepted", ResultAccepted, 1, false},
                    {"rejected", ResultRejected, 2, false},
                    {"confirmed", Confirmed, 1, true},
                    {"unconfirmed", UnConfirmed, 3, true},
                    {"operation rejected", OperationRejected, 2, true},
                    {"no verdict", None, 0, false}};
    for (const auto &t : types) {
        for (const auto &v : verdicts) {
            // Formats the name as in "WayBill_v2, accepted", so a failing row shows its
            // combination.
            QTest::addRow("%s, %s", t.name, v.name)
                << QString::fromLatin1(t.name) << t.type << int(v.verdict) << v.conclusion
                << v.operation;
        }
    }
}

void TestTicketItem::ticketsOfEachTypeAndVerdict()
{
    QFETCH(QString, docType);
    QFETCH(int, type);
    QFETCH(int, verdict);
    QFETCH(int, conclusion);
    QFETCH(bool, operation);

    // The column holds an int, so the verdict is cast back to the enum.
    const QByteArray xml = ticket(docType, Verdict(verdict));
    // Only a few rows need the schema check: the documents differ in their
    // verdict block alone.
    if (docType == QLatin1String("WayBillAct_v2")) {
        const QString complaints
            = EgaisSchema::validate(xml, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    }

    QXmlStreamReader reader(xml);
    const TicketItem t = TicketItem::fromXml(reader);
    QVERIFY(!reader.hasError());
    QCOMPARE(t.docType, type);
    QCOMPARE(t.conclusion, conclusion);
    QCOMPARE(t.hasOperationResult, operation);
    QCOMPARE(t.docId, QStringLiteral("7C3E2A10-1A2B-4C5D-8E9F-0A1B2C3D4E5F"));
    QCOMPARE(t.transportId, QStringLiteral("6f2b1c1e-8a54-4b0f-9d93-1f0d3c0e2a11"));
    QCOMPARE(t.regId, QStringLiteral("TTN-0123456789"));
    // Without a verdict block the date and the comment stay null, not just empty.
    if (Verdict(verdict) == None) {
        QVERIFY(t.conclusionDate.isNull());
        QVERIFY(t.comments.isNull());
    } else if (operation) {
        // The operation date carries .500, so the milliseconds must survive parsing. The text has
        // no offset and is read as local time.
        QCOMPARE(t.conclusionDate,
                 QDateTime(QDate(2019, 3, 16), QTime(10, 11, 12, 500), Qt::LocalTime));
        QCOMPARE(t.comments, QStringLiteral("Накладная проведена"));
    } else {
        QCOMPARE(t.conclusionDate, QDateTime(QDate(2019, 3, 16), QTime(10, 11, 12), Qt::LocalTime));
        QCOMPARE(t.comments, QStringLiteral("Документ успешно принят."));
    }
}

// These fragments carry no namespace prefixes, unlike ticket(), so elements are matched by their
// local names.
void TestTicketItem::verdictTexts_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("conclusion");

    // The verdict itself is matched with exact case, whereas the operation name further down is
    // not. Any text other than the known ones leaves 0.
    QTest::newRow("lower-case accepted")
        << QByteArray("<Result><Conclusion>accepted</Conclusion></Result>") << 0;
    QTest::newRow("unknown verdict")
        << QByteArray("<Result><Conclusion>Processed</Conclusion></Result>") << 0;
    QTest::newRow("empty verdict") << QByteArray("<Result><Conclusion/></Result>") << 0;
    // The outer and inner elements share the name OperationResult; the inner one holds the verdict
    // text.
    QTest::newRow("unknown operation verdict")
        << QByteArray("<OperationResult><OperationName>Confirm</OperationName>"
                      "<OperationResult>Done</OperationResult></OperationResult>")
        << 0;
    QTest::newRow("unconfirm in lower case first")
        << QByteArray("<OperationResult><OperationName>unconfirm</OperationName>"
                      "<OperationResult>Accepted</OperationResult></OperationResult>")
        << 3;
    // The verdict is settled when the inner OperationResult is read, so an UnConfirm that follows
    // it comes too late: the conclusion is 1, not 3.
    QTest::newRow("unconfirm after the result")
        << QByteArray("<OperationResult><OperationResult>Accepted</OperationResult>"
                      "<OperationName>UnConfirm</OperationName></OperationResult>")
        << 1;
    // An accepted operation counts as accepted unless its name is UnConfirm, so an unknown name
    // gives 1.
    QTest::newRow("other operation")
        << QByteArray("<OperationResult><OperationName>Repeal</OperationName>"
                      "<OperationResult>Accepted</OperationResult></OperationResult>")
        << 1;
    // The last name before the result decides: CONFIRM cancels the earlier UnConfirm, and the
    // conclusion is 1.
    QTest::newRow("confirm resets the flag")
        << QByteArray("<OperationResult><OperationName>UnConfirm</OperationName>"
                      "<OperationName>CONFIRM</OperationName>"
                      "<OperationResult>Accepted</OperationResult></OperationResult>")
        << 1;
}

void TestTicketItem::verdictTexts()
{
    QFETCH(QByteArray, block);
    QFETCH(int, conclusion);
    const TicketItem t = read("<Ticket>" + block + "</Ticket>");
    QCOMPARE(t.conclusion, conclusion);
}

// Values are overwritten in document order: Rejected sets 2, then the accepted operation sets 1,
// and the second comment replaces the first. DocId is found inside an unknown wrapper too. Reading
// ends with the Ticket element, so the DocId after it doesn't replace "deep".
void TestTicketItem::laterElementWins()
{
    const TicketItem t = read("<Ticket><Result><Conclusion>Rejected</Conclusion>"
                              "<Comments>first</Comments></Result>"
                              "<OperationResult><OperationName>Confirm</OperationName>"
                              "<OperationResult>Accepted</OperationResult>"
                              "<OperationComment>second</OperationComment></OperationResult>"
                              "<Wrapper><DocId>deep</DocId></Wrapper></Ticket>"
                              "<DocId>after the ticket</DocId>");
    QCOMPARE(t.conclusion, 1);
    QCOMPARE(t.comments, QStringLiteral("second"));
    QVERIFY(t.hasOperationResult);
    QCOMPARE(t.docId, QStringLiteral("deep"));
}

void TestTicketItem::hostileInputEndsCleanly()
{
    QByteArray xml = ticket(QStringLiteral("WayBillAct_v2"), ResultAccepted);
    // Cuts the document just before the verdict, so what came earlier has been read while the root
    // and the ticket remain open.
    xml.truncate(xml.indexOf("<tc:Result>"));
    // Must come before the parse that logs the warning. Qt Test also fails the test if the message
    // doesn't appear, so this checks the logging as well.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Ошибка разбора XML тикета")));
    QXmlStreamReader reader(xml);
    const TicketItem t = TicketItem::fromXml(reader);
    QVERIFY(reader.hasError());
    QCOMPARE(t.docType, 1);
    QCOMPARE(t.regId, QStringLiteral("TTN-0123456789"));
    // Cut off before its verdict: not accepted.
    QCOMPARE(t.conclusion, 0);

    // One ignoreMessage() covers one message, so the second broken ticket needs its own.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Ошибка разбора XML тикета")));
    // An element inside the verdict is a parse error, and the "Accepted" in front of it must not
    // count.
    const TicketItem child
        = read("<Ticket><Result><Conclusion>Accepted<b/></Conclusion></Result></Ticket>");
    QCOMPARE(child.conclusion, 0);

    // A bad date leaves an invalid date and the rest as read.
    const TicketItem date = read("<Ticket><Result><Conclusion>Rejected</Conclusion>"
                                 "<ConclusionDate>16.03.2019</ConclusionDate></Result></Ticket>");
    QVERIFY(!date.conclusionDate.isValid());
    QCOMPARE(date.conclusion, 2);
}

// The part up to the first underscore is cut off and the rest is kept whole, so "77_ACT_5" gives
// "ACT_5". Text without an underscore is taken as it is.
void TestTicketItem::mapReader_data()
{
    QTest::addColumn<QVariant>("guid");
    QTest::addColumn<QString>("regId");
    QTest::newRow("terminal and id") << QVariant("77_TTN-1") << "TTN-1";
    QTest::newRow("two underscores") << QVariant("77_ACT_5") << "ACT_5";
    QTest::newRow("no underscore") << QVariant("TTN-1") << "TTN-1";
    QTest::newRow("missing") << QVariant() << "";
}

void TestTicketItem::mapReader()
{
    QFETCH(QVariant, guid);
    QFETCH(QString, regId);
    TicketItem t;
    // Values other than the defaults, to show which fields a map without their keys resets: status
    // and conclusion go back to 0, while docId keeps its text.
    t.status = 5;
    t.conclusion = 2;
    t.docId = QStringLiteral("kept");
    QVariantMap map;
    // The "missing" row leaves the key out instead of inserting an invalid value.
    if (guid.isValid())
        map.insert(QStringLiteral("egaisObjLocalGuid"), guid);
    t.fromVariantMap(map);
    QCOMPARE(t.regId, regId);
    QCOMPARE(t.status, 0);
    QCOMPARE(t.conclusion, 0);
    QVERIFY(t.ticketNumber.isEmpty());
    QVERIFY(t.comments.isEmpty());
    QCOMPARE(t.docId, QStringLiteral("kept"));

    t.fromVariantMap({{"status", 1},
                      {"conclusionId", 3},
                      {"conclusionDate", "2019-03-16T07:11:12Z"},
                      {"ticketNumber", "T-9"},
                      {"description", "ok"}});
    QCOMPARE(t.status, 1);
    QCOMPARE(t.conclusion, 3);
    QCOMPARE(t.conclusionDate, QDateTime(QDate(2019, 3, 16), QTime(7, 11, 12), Qt::UTC));
    QCOMPARE(t.ticketNumber, QStringLiteral("T-9"));
    QCOMPARE(t.comments, QStringLiteral("ok"));
}

void TestTicketItem::mapWriter()
{
    // Set before the maps are built, because the writer puts the terminal id in front of the
    // registration id.
    Settings::setTerminalId(77);
    TicketItem t;
    QVariantMap map = t.toVariantMap();
    QCOMPARE(map.keys(),
             (QStringList{"actGuid", "conclusionDate", "conclusionId", "description", "docGuid",
                          "egaisObjLocalGuid", "egaisObjectLocalId", "localId", "status",
                          "transportGuid"}));
    // With no registration id the prefix and the underscore remain.
    QCOMPARE(map.value("egaisObjLocalGuid").toString(), QStringLiteral("77_"));
    QCOMPARE(map.value("conclusionDate").toString(), QString());
    QCOMPARE(map.value("conclusionId").toInt(), 0);

    // The assignment replaces the whole ticket, so the local fields have to be filled in after it.
    t = read(ticket(QStringLiteral("WayBillAct_v2"), UnConfirmed));
    t.localId = 3;
    t.egaisObjectLocalId = 4;
    t.status = 1;
    t.actGuid = QStringLiteral("77_guid");
    map = t.toVariantMap();
    QCOMPARE(map.value("status").toInt(), 1);
    QCOMPARE(map.value("localId").toInt(), 3);
    QCOMPARE(map.value("egaisObjectLocalId").toInt(), 4);
    QCOMPARE(map.value("conclusionId").toInt(), 3);
    // The writer converts to UTC and drops the milliseconds: local 10:11:12.500 becomes 07:11:12Z.
    // The expected text holds where the local zone is UTC+3 on that date.
    QCOMPARE(map.value("conclusionDate").toString(), QStringLiteral("2019-03-16T07:11:12Z"));
    QCOMPARE(map.value("description").toString(), QStringLiteral("Накладная проведена"));
    QCOMPARE(map.value("docGuid").toString(), t.docId);
    QCOMPARE(map.value("transportGuid").toString(), t.transportId);
    // actGuid is written as it stands, without adding the terminal prefix a second time.
    QCOMPARE(map.value("actGuid").toString(), QStringLiteral("77_guid"));
    QCOMPARE(map.value("egaisObjLocalGuid").toString(), QStringLiteral("77_TTN-0123456789"));
}

void TestTicketItem::actTicketGuid()
{
    Settings::setTerminalId(12);
    TicketItem t;
    t.transportId = QStringLiteral("tr");
    t.conclusionDate = QDateTime(QDate(2019, 3, 16), QTime(7, 11, 12, 345), Qt::UTC);
    // Terminal id, transport id and conclusion date in milliseconds since 1970 UTC, joined by
    // underscores. 07:11:12.345 on that day is 1552720272 seconds and 345 milliseconds.
    QCOMPARE(t.actTicketGuid(), QStringLiteral("12_tr_1552720272345"));
}

void TestTicketItem::equality()
{
    const TicketItem base = read(ticket(QStringLiteral("ActWriteOff_v2"), Confirmed));
    // Going back to base before each change keeps the difference to a single field.
    TicketItem other = base;
    QVERIFY(other == base);
    other.hasOperationResult = !other.hasOperationResult;
    QVERIFY(other != base);
    other = base;
    other.ticketNumber = QStringLiteral("1");
    QVERIFY(other != base);
    other = base;
    other.utmUrl = QStringLiteral("opt/out/Ticket/1");
    QVERIFY(other != base);
    other = base;
    other.actGuid = QStringLiteral("x");
    QVERIFY(other != base);
}

QTEST_GUILESS_MAIN(TestTicketItem)
#include "tst_ticketitem.moc"
