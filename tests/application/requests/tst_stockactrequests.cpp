/*
 * Checks the eight requests that post stock acts to the UTM, each picked by its numeric act type.
 * The kinds table, the makeRequest overloads and replyOf turn that number into a target path, file
 * name, request object and reply, so a test body is written once and fed by data rows that carry a
 * type. Most tests change a sample act, prepare the request and look at its lines or its XML;
 * postedActs also uploads it to a FakeUtm. An act is handed over by pointer, so it has to stay
 * alive and be fully edited before prepare() is called.
 */
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/fakeutm.h"
#include "fixtures/requesttests.h"
#include "fixtures/testhome.h"
#include "fixtures/uploadrun.h"
#include "fixtures/xmlcompare.h"
#include "fixtures/xmltestutils.h"
#include "requests/sendactchargeonrequest.h"
#include "requests/sendactchargeonshoprequest.h"
#include "requests/sendactfixbarcode.h"
#include "requests/sendacttransferfromshoprequest.h"
#include "requests/sendacttransfertoshoprequest.h"
#include "requests/sendactunfixbarcode.h"
#include "requests/sendactwriteoffrequest.h"
#include "requests/sendactwriteoffshoprequest.h"
#include "settings/settings.h"

#include <QtTest>

#include <memory>

namespace {

using RequestTests::documentOf;
using RequestTests::pointer;

// The act types these requests send, with where each goes.
struct ActKind
{
    // Compared with ActItem::type; the numbers run from 4 to 9, then 11 and 12, so they cannot
    // serve as an index into the table.
    int type;
    // Keeps its leading slash because it is matched against the path the server received;
    // postedActs cuts the slash off before joining the rest to the base URL.
    const char *target;
    const char *fileName;
    // Handed to the refusal check in actParameterErrors, so renaming a request's source file means
    // changing it here too.
    const char *source;
    const char *prefix; // of the header and position elements
};

// Two data methods loop over this table, so a row added here at once gets its own value and
// parameter rows. It then also needs a case in makeRequest, which gives nullptr for a type it does
// not know.
const ActKind kinds[] = {
    {4, "/opt/in/ActChargeOn_v2", "actchargeon_v2.xml", "sendactchargeonrequest.cpp", "ainp"},
    {5, "/opt/in/ActWriteOff_v2", "actwriteoff_v2.xml", "sendactwriteoffrequest.cpp", "awr"},
    {6, "/opt/in/ActChargeOnShop_v2", "actchargeonshop.xml", "sendactchargeonshoprequest.cpp",
     "ainp"},
    {7, "/opt/in/ActWriteOffShop_v2", "actwriteoffshop.xml", "sendactwriteoffshoprequest.cpp",
     "awr"},
    {8, "/opt/in/TransferToShop", "acttransfertoshop.xml", "sendacttransfertoshoprequest.cpp",
     "tts"},
    {9, "/opt/in/TransferFromShop", "acttransferfromshop.xml", "sendacttransferfromshoprequest.cpp",
     "tfs"},
    {11, "/opt/in/ActFixBarCode", "actfixbarcode_v3.xml", "sendactfixbarcode.cpp", "awr"},
    {12, "/opt/in/ActUnFixBarCode", "actunfixbarcode_v3.xml", "sendactunfixbarcode.cpp", "awr"},
};

// Searches by type instead of indexing, and returns a reference into the static table, so the
// result stays valid for the whole run.
const ActKind &kindOf(int type)
{
    for (const ActKind &kind : kinds) {
        if (kind.type == type)
            return kind;
    }
    // By default qFatal ends the process, so a mistyped act number stops the run; the return below
    // only gives the function a value on every path.
    qFatal("no request for act type %d", type);
    return kinds[0];
}

// Passes the parameter map on unchanged, which lets actParameterErrors hand in a missing or bad
// ACT. The overload below builds a proper map from an act and ends up here.
std::unique_ptr<AbstractRequest> makeRequest(int type, const QVariantMap &parameters)
{
    switch (type) {
    case 4:
        return std::make_unique<SendActChargeOnRequest>(parameters);
    case 5:
        return std::make_unique<SendActWriteOffRequest>(parameters);
    case 6:
        return std::make_unique<SendActChargeOnShopRequest>(parameters);
    case 7:
        return std::make_unique<SendActWriteOffShopRequest>(parameters);
    case 8:
        return std::make_unique<SendActTransferToShopRequest>(parameters);
    case 9:
        return std::make_unique<SendActTransferFromShopRequest>(parameters);
    case 11:
        return std::make_unique<SendActFixBarcode>(parameters);
    case 12:
        return std::make_unique<SendActUnfixBarcode>(parameters);
    }
    // Callers use the result without a null check, so the type has to be one of the cases above.
    return nullptr;
}

// The act is read while the request is prepared: it must outlive that.
std::unique_ptr<AbstractRequest> makeRequest(const ActItem &act)
{
    return makeRequest(act.type, {{QStringLiteral("ACT"), pointer(&act)}});
}

// Reads the reply through the concrete class, chosen by type. The static_cast checks nothing at
// run time, so type must be the number the request was made with. Types 11 and 12 take the default
// branch and are read through CommonSendRequest.
UtmReplyItem replyOf(int type, const AbstractRequest *request)
{
    switch (type) {
    case 4:
        return static_cast<const SendActChargeOnRequest *>(request)->utmReply();
    case 5:
        return static_cast<const SendActWriteOffRequest *>(request)->utmReply();
    case 6:
        return static_cast<const SendActChargeOnShopRequest *>(request)->utmReply();
    case 7:
        return static_cast<const SendActWriteOffShopRequest *>(request)->utmReply();
    case 8:
        return static_cast<const SendActTransferToShopRequest *>(request)->utmReply();
    case 9:
        return static_cast<const SendActTransferFromShopRequest *>(request)->utmReply();
    default:
        return static_cast<const CommonSendRequest *>(request)->utmReply();
    }
}

// An act of that type numbered "15" of 1 March 2016 with two positions: 12
// bottles with two marks and 2.5 units of an unpacked wine, the latter with a
// mark of its own in a fixation act.
using EgaisSamples::stockAct;

// The texts of every element of that local name, in document order.
QStringList elementTexts(const QByteArray &document, const QString &localName)
{
    QStringList texts;
    QXmlStreamReader reader(document);
    // readElementText leaves the reader on the closing tag, so the next search goes on behind it.
    // IncludeChildElements is needed for elements such as Position: by default a child element is
    // an error to the reader, and the search would end there.
    while (XmlTestUtils::moveToStartElement(reader, localName))
        texts << reader.readElementText(QXmlStreamReader::IncludeChildElements);
    return texts;
}

// Gives the schema's complaints as text; an empty string means the document conforms, which is how
// the callers test it.
QString validate(const QByteArray &document)
{
    return EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
}

} // namespace

// Qt Test calls the slot ending in _data first and then runs its partner once for each row, so
// column names here and in QFETCH must agree in name and type.
class TestStockActRequests : public RequestTest
{
    Q_OBJECT

private slots:

    void postedActs_data();
    void postedActs();
    void commentGivesTypeAndNote_data();
    void commentGivesTypeAndNote();
    void valuesAreSentAsText_data();
    void valuesAreSentAsText();
    void actWithoutPositionsOrDate_data();
    void actWithoutPositionsOrDate();
    void trailingBlanksOfThePositionsLine_data();
    void trailingBlanksOfThePositionsLine();
    void actParameterErrors_data();
    void actParameterErrors();
};

// The expected column names a sample document. For types 4 to 7 the comment is split at the bar,
// so "Порча|Бой при разгрузке" should give the type "Порча" and the note "Бой при разгрузке".
void TestStockActRequests::postedActs_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("parentRegId");
    QTest::addColumn<QString>("expected");

    QTest::newRow("4: charge-on") << 4 << "Излишки|Найдено при инвентаризации"
                                  << ""
                                  << "stockact_chargeon.xml";
    QTest::newRow("5: write-off") << 5 << "Порча|Бой при разгрузке"
                                  << ""
                                  << "stockact_writeoff.xml";
    // The write-off act of the regrading is named; the note is empty.
    QTest::newRow("6: shop charge-on") << 6 << "Пересортица|"
                                       << "TEST-WO-000000000123"
                                       << "stockact_chargeonshop.xml";
    // A reason chosen without a note: the whole comment is type and note.
    QTest::newRow("7: shop write-off") << 7 << "Порча"
                                       << ""
                                       << "stockact_writeoffshop.xml";
    // The transfers carry neither comment nor parent act.
    QTest::newRow("8: to the shop") << 8 << "Порча|не пишется"
                                    << "TEST-WO-1"
                                    << "stockact_transfertoshop.xml";
    QTest::newRow("9: from the shop") << 9 << "Порча|не пишется"
                                      << "TEST-WO-1"
                                      << "stockact_transferfromshop.xml";
    // A fixation act keeps its comment whole, bar and all.
    QTest::newRow("11: fixation") << 11 << "Фиксация|остатки на 01.03"
                                  << ""
                                  << "stockact_fixbarcode.xml";
    // The second position has no marks and gets no mark element.
    QTest::newRow("12: release") << 12 << ""
                                 << ""
                                 << "stockact_unfixbarcode.xml";
}

// Takes one act the whole way: request properties, upload, what the server received, schema,
// sample document, reply, and a second preparation.
void TestStockActRequests::postedActs()
{
    QFETCH(int, type);
    QFETCH(QString, comment);
    QFETCH(QString, parentRegId);
    QFETCH(QString, expected);

    FakeUtm utm;
    QVERIFY(utm.start());
    // Done before the request is made, because its URL is expected to begin with this server's
    // base URL.
    utm.applyToSettings();

    ActItem act = stockAct(type);
    act.description = comment;
    act.regIdParent = parentRegId;
    if (type == ActItem::UnfixBarcode)
        act.positions[1].marks.clear();

    const ActKind &kind = kindOf(type);
    std::unique_ptr<AbstractRequest> request = makeRequest(act);
    QCOMPARE(request->requestType(), int(AbstractRequest::Post));
    QVERIFY(request->isFile());
    QCOMPARE(request->fileName(), QString::fromLatin1(kind.fileName));
    // The base URL brings the slash, so mid(1) turns "/opt/in/ActWriteOff_v2" into
    // "opt/in/ActWriteOff_v2" to avoid a double one.
    QCOMPARE(request->url(), utm.baseUrl() + QString::fromLatin1(kind.target).mid(1));

    const UploadRun run = UploadRun::run(*request);
    QVERIFY(run.prepared);
    QVERIFY2(run.ok, qPrintable(run.errorText));
    // Compares the request the server saw with the target, the file name and the document taken
    // from the run; an empty result means they agree.
    const QString wrong
        = UploadRun::checkReceived(utm.lastRequest(), QString::fromLatin1(kind.target),
                                   QString::fromLatin1(kind.fileName), run.document);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // The schema is asked before the sample comparison, so a document that breaks the schema is
    // reported with the schema's own words and not as a mere difference.
    const QString complaints = validate(run.document);
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    const QString diff = RequestTests::differenceFromExpected(run.document, expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // The acknowledgement names the document as the UTM lists it.
    const UtmReplyItem reply = replyOf(type, request.get());
    QVERIFY(!reply.url.isEmpty());
    QVERIFY(!reply.sign.isEmpty());
    // One upload must leave exactly one listed document; the prepare() further down builds the
    // text again without sending it.
    QCOMPARE(utm.outgoingUrls().size(), 1);
    QVERIFY(utm.outgoingUrls().at(0).contains(QString::fromLatin1(kind.target).mid(1)));

    // Preparing again builds the same document, not a second copy of it.
    QVERIFY(request->prepare());
    QCOMPARE(documentOf(*request), run.document);
}

// Seven comment forms for each of the types 4 to 7, 28 rows in all. The valid column decides
// whether the schema is consulted: false means the check is left out, not that the document must
// fail it.
void TestStockActRequests::commentGivesTypeAndNote_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<bool>("valid");

    for (int type : {4, 5, 6, 7}) {
        // Types 4 and 6 write TypeChargeOn, 5 and 7 TypeWriteOff. The basis differs because rows
        // marked valid are checked against the schema, so each needs a reason that its own element
        // accepts.
        const bool chargeOn = type == 4 || type == 6;
        const QString basis = chargeOn ? QStringLiteral("Продукция, полученная до 01.01.2016")
                                       : QStringLiteral("Порча");
        const QByteArray t = QByteArray::number(type);
        QTest::newRow(t + ": type and note")
            << type << basis + QStringLiteral("|бой") << basis << QStringList{"бой"} << true;
        // The expected list is empty, not a list with one empty text: an empty note must leave out
        // the Note element altogether.
        QTest::newRow(t + ": type and an empty note")
            << type << basis + QStringLiteral("|") << basis << QStringList() << true;
        // Without a bar the comment is the type and the note, as the act
        // editors show it; no other reason is made up.
        QTest::newRow(t + ": type alone") << type << basis << basis << QStringList{basis} << true;
        QTest::newRow(t + ": free text alone")
            << type << "Разбито при разгрузке"
            << "Разбито при разгрузке" << QStringList{"Разбито при разгрузке"} << false;
        QTest::newRow(t + ": empty comment") << type << ""
                                             << "" << QStringList() << false;
        // Only the first bar separates, so "Порча|а|б" gives the type "Порча" and the note "а|б".
        QTest::newRow(t + ": two bars")
            << type << basis + QStringLiteral("|а|б") << basis << QStringList{"а|б"} << true;
        // What stands before the bar is sent as the form wrote it.
        QTest::newRow(t + ": empty type") << type << "|примечание"
                                          << "" << QStringList{"примечание"} << false;
    }
}

// Prepares the request without sending it and reads the type and note back from the finished
// document.
void TestStockActRequests::commentGivesTypeAndNote()
{
    QFETCH(int, type);
    QFETCH(QString, comment);
    QFETCH(QString, typeText);
    QFETCH(QStringList, notes);
    QFETCH(bool, valid);

    ActItem act = stockAct(type);
    act.description = comment;
    std::unique_ptr<AbstractRequest> request = makeRequest(act);
    QVERIFY(request->prepare());
    const QByteArray document = documentOf(*request);

    const bool chargeOn = type == 4 || type == 6;
    // The list form asks for exactly one element. For an empty type it still expects a list
    // holding one empty text, so the element has to be written even when there is nothing to put
    // in it.
    QCOMPARE(
        elementTexts(document,
                     chargeOn ? QStringLiteral("TypeChargeOn") : QStringLiteral("TypeWriteOff")),
        QStringList{typeText});
    QCOMPARE(elementTexts(document, QStringLiteral("Note")), notes);
    // No line is left where a Note was not written.
    const QStringList lines = request->bodyLines();
    // QStringList matches an expression against the entire entry, so the Content tag has to stand
    // alone on its line; the pattern leaves the prefix open because it differs between act types.
    const int content = lines.indexOf(QRegularExpression(QStringLiteral("<[a-z]+:Content>")));
    QVERIFY(content > 0);
    // A null QString equals an empty one, so this finds an empty line in the header; a line made
    // of spaces would not be found.
    QVERIFY(!lines.mid(0, content).contains(QString()));
    if (valid) {
        const QString complaints = validate(document);
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    }
}

// The first value holds the five characters XML escapes; the other two spell @NAME@ marks that
// must arrive as plain text and not be replaced. Three values for eight types make 24 rows.
void TestStockActRequests::valuesAreSentAsText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("value");

    const QStringList values = {QStringLiteral("Бой & брак <3 шт.> \"x\" 'y'"),
                                QStringLiteral("см. @POSITIONS@ и @PARENT_REG_ID@"),
                                QStringLiteral("@COMMENT@@NUMBER@@IDENTITY@@FSRAR_ID@")};
    for (const ActKind &kind : kinds) {
        for (int i = 0; i < values.size(); ++i)
            QTest::addRow("%d, value %d", kind.type, i + 1) << kind.type << values.at(i);
    }
}

// Puts the same value into the comment, number and parent id, then checks that each comes back
// unchanged from the one element meant for it.
void TestStockActRequests::valuesAreSentAsText()
{
    QFETCH(int, type);
    QFETCH(QString, value);

    ActItem act = stockAct(type);
    // Types 4 to 7 split the comment at the bar, so a fixed reason goes in front and the value
    // becomes the note. The other types get the value as the whole comment.
    const bool split = type >= 4 && type <= 7;
    act.description = split ? QStringLiteral("Пересортица|") + value : value;
    // The number is cut to 20 characters and the parent id to 50, and the checks below cut alike.
    // The third value becomes "@COMMENT@@NUMBER@@ID" here, so a mark may also arrive broken; at 37
    // characters it passes the second cut whole.
    act.actNumber = value.left(20);
    act.regIdParent = value.left(50);
    std::unique_ptr<AbstractRequest> request = makeRequest(act);
    QVERIFY(request->prepare());
    const QByteArray document = documentOf(*request);

    const QString complaints = validate(document);
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // The transfers, 8 and 9, write no comment, so an empty list is expected for them.
    const bool withNote = type != 8 && type != 9;
    QCOMPARE(elementTexts(document, QStringLiteral("Note")),
             withNote ? QStringList{value} : QStringList());
    // Only the charge-on acts, 4 and 6, name a parent act; for the rest the id set above must not
    // show up in the document.
    const bool withParent = type == 4 || type == 6;
    QCOMPARE(elementTexts(document, QStringLiteral("ActWriteOff")),
             withParent ? QStringList{value.left(50)} : QStringList());
    // The element for the act number has three names: ActNumber for 5 and 7, TransferNumber for 8
    // and 9, Number for 4, 6, 11 and 12.
    const QString numberName = type == 5 || type == 7 ? QStringLiteral("ActNumber")
        : type == 8 || type == 9                      ? QStringLiteral("TransferNumber")
                                                      : QStringLiteral("Number");
    QCOMPARE(elementTexts(document, numberName), QStringList{value.left(20)});
    // The positions are written once, in their own place.
    QCOMPARE(elementTexts(document, QStringLiteral("Position")).size(), 2);
    QCOMPARE(elementTexts(document, QStringLiteral("FSRAR_ID")), QStringList{"030000443640"});
}

void TestStockActRequests::actWithoutPositionsOrDate_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("dateElement");
    // False for type 4 alone, whose header is expected without the Identity line.
    QTest::addColumn<bool>("hasIdentity");
    // The lines between the Content tags of an act without lines; none
    // given where the act's schema refuses it without lines.
    QTest::addColumn<QStringList>("between");
    // True means prepare() has to fail once the positions are removed; the date is then checked
    // with the positions in place.
    QTest::addColumn<bool>("refused");

    const QStringList none;
    QTest::newRow("4") << 4 << "ainp:ActDate" << false << none << true;
    QTest::newRow("5") << 5 << "awr:ActDate" << true << none << true;
    QTest::newRow("6") << 6 << "ainp:ActDate" << true << none << true;
    QTest::newRow("7") << 7 << "awr:ActDate" << true << none << true;
    QTest::newRow("8") << 8 << "tts:TransferDate" << true << none << true;
    QTest::newRow("9") << 9 << "tfs:TransferDate" << true << none << true;
    QTest::newRow("11") << 11 << "awr:ActDate" << true << none << true;
    QTest::newRow("12") << 12 << "awr:ActDate" << true << none << true;
}

// Uses two requests in the refused case: one without positions, which must not be prepared, and
// one with positions but no date, which must.
void TestStockActRequests::actWithoutPositionsOrDate()
{
    QFETCH(int, type);
    QFETCH(QString, dateElement);
    QFETCH(bool, hasIdentity);
    QFETCH(QStringList, between);
    QFETCH(bool, refused);

    ActItem act = stockAct(type);
    act.actDate = QDate();
    if (refused) {
        // Told and never written; the date is looked at with the lines kept.
        AutoAnswerDialogs dialogs;
        // The positions are removed from a copy, so act keeps its own for the second request. The
        // copy is declared before the request that points to it and so outlives it.
        ActItem empty = act;
        empty.positions.clear();
        std::unique_ptr<AbstractRequest> refusing = makeRequest(empty);
        QVERIFY(!refusing->prepare());
        QVERIFY(refusing->bodyLines().isEmpty());
        QCOMPARE(dialogs.count(), 1);
        QCOMPARE(dialogs.last().text,
                 QStringLiteral("Документ не отправлен в УТМ: В акте нет ни одной строки"));
    } else {
        act.positions.clear();
    }
    std::unique_ptr<AbstractRequest> request = makeRequest(act);
    QVERIFY(request->prepare());
    const QStringList lines = request->bodyLines();

    // An invalid date must give an empty element, not a missing one or a made-up date. The lines
    // are compared whole, so the element has to stand alone without indentation.
    QVERIFY(lines.contains(QStringLiteral("<%1></%1>").arg(dateElement)));
    const QString prefix = QString::fromLatin1(kindOf(type).prefix);
    // The Identity is the act number behind an underscore: number 15 gives "_15". Both %1 marks
    // are filled by the one arg() call, so for type 5 the line reads
    // "<awr:Identity>_15</awr:Identity>".
    QCOMPARE(lines.contains(QStringLiteral("<%1:Identity>_15</%1:Identity>").arg(prefix)),
             hasIdentity);
    const int open = lines.indexOf(QStringLiteral("<%1:Content>").arg(prefix));
    const int close = lines.indexOf(QStringLiteral("</%1:Content>").arg(prefix));
    QVERIFY(open > 0);
    if (!refused)
        QCOMPARE(lines.mid(open + 1, close - open - 1), between);
    // Reads no further than the root's start tag, and the schema is not consulted for this
    // document with its empty date.
    QVERIFY(QXmlStreamReader(documentOf(*request)).readNextStartElement());
}

void TestStockActRequests::trailingBlanksOfThePositionsLine_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("9: from the shop") << 9;
    QTest::newRow("12: release") << 12;
}

// Guards the exact whitespace of two documents: between the last closing Position tag and the
// closing Content tag there is one line of two spaces. Trimming lines or dropping blank ones while
// building the body would break this.
void TestStockActRequests::trailingBlanksOfThePositionsLine()
{
    QFETCH(int, type);
    const ActItem act = stockAct(type);
    std::unique_ptr<AbstractRequest> request = makeRequest(act);
    QVERIFY(request->prepare());
    const QStringList lines = request->bodyLines();
    const QString prefix = QString::fromLatin1(kindOf(type).prefix);
    const int close = lines.indexOf(QStringLiteral("</%1:Content>").arg(prefix));
    QCOMPARE(lines.at(close - 1), QStringLiteral("  "));
    QCOMPARE(lines.at(close - 2), QStringLiteral("</%1:Position>").arg(prefix));
}

// Three bad forms for eight types give 24 rows. A null pointer and a value that is no pointer
// share one message; only a parameter that is absent has its own.
void TestStockActRequests::actParameterErrors_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("form"); // 0 missing, 1 null pointer, 2 not a pointer
    QTest::addColumn<QString>("message");

    for (const ActKind &kind : kinds) {
        QTest::addRow("%d: missing", kind.type) << kind.type << 0 << "Отсутствует параметр ACT";
        QTest::addRow("%d: null", kind.type) << kind.type << 1 << "Пустой параметр ACT";
        QTest::addRow("%d: text", kind.type) << kind.type << 2 << "Пустой параметр ACT";
    }
}

// Hands over a bad ACT and expects the refusal to be shown and the request to stay invalid with an
// empty body.
void TestStockActRequests::actParameterErrors()
{
    QFETCH(int, type);
    QFETCH(int, form);
    QFETCH(QString, message);

    RequestTests::Refusal refusal;
    QVERIFY(refusal.isReady());

    QVariantMap parameters
        = RequestTests::misgiven(QStringLiteral("ACT"), form, QStringLiteral("15"));
    // QVariantMap keys are case-sensitive, so a usable pointer under "act" must not stand in for
    // "ACT". It points to something that is no ActItem, and the message has to stay the same in
    // its presence.
    parameters.insert(QStringLiteral("act"), pointer(&refusal.utm));
    std::unique_ptr<AbstractRequest> request = makeRequest(type, parameters);
    const QString wrong
        = refusal.check(*request, message, QString::fromLatin1(kindOf(type).source));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(!request->isValid());
    QVERIFY(request->bodyLines().isEmpty());
    // The cast gives both sides the same type, which QCOMPARE needs.
    QCOMPARE(refusal.dialogs.last().code, qint16(0));
}

// Runs with a QCoreApplication and no GUI. The moc file is included below because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStockActRequests)
#include "tst_stockactrequests.moc"
