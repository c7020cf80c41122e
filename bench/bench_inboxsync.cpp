// Whether the synchronisation of the UTM's inbox stays flat as the database
// grows: one inbox of 200 WayBill_v3 with their form B and a ticket each,
// taken over by UtmController::syncDocuments from the fake UTM of the tests
// into a database of 100 waybills and into one of 100,000 (seeded with plain
// SQL, not timed), in turns, best of three rounds each. The small database is
// the baseline: the ratio of the two times should stay near 1.
//
// Then whether a synchronisation's cost stays flat from session to session
// while a large backlog stays in the UTM by rule beside one document it
// cannot serve (which leaves every run incomplete, so that each session
// synchronises again): 2,000 documents (waybill tickets on stored waybills,
// tickets of a type the program ignores, stock replies to an older query,
// waybills of another organisation, form Bs without their waybill) and one
// WayBill_v3 listed but not served, five sessions in a row. The baseline is
// what such a session cannot do without: the listing read and parsed by its
// request and the one document's fetch, made bare in the same run.
//
// Then how the joining of waybills with their form Bs grows with the inbox:
// 1,000 and 5,000 WayBill_v3 with their form B, of 1 and of 50 lines each,
// and 50 versions of one waybill (one number and header Identity, lines of
// their own) with their 50 form Bs, each synchronised once into a database
// of 100 waybills of its own. The join runs between the fetches and the
// stores without giving the event loop a turn, so that its cost shows in
// the longest pause as well as in the run. The baseline is the inbox of 200
// above into 100 waybills, taken a pair at a time: a join that stays linear
// keeps the time a pair near it.

#include "benchsql.h"
#include "benchsupport.h"
#include "controllers/utmcontroller.h"
#include "core/sharedtypes.h"
#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "db/dbutils.h"
#include "fixtures/fakeutm.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/xmltestutils.h"
#include "requests/commonurlrequest.h"
#include "requests/getresponsesrequest.h"
#include "requests/getwaybillv3request.h"
#include "settings/settings.h"
#include "transport/utmtransport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

const int InboxWaybills = 200;
const int Rounds = 3;
const int BacklogEach = 400; // of each of the five kinds
const int SessionCount = 5;
const char *const OtherFsrarId = "030000999999";
const int Shippers = 100;
const int Products = 2000;
const char *const OwnFsrarId = "030000443640";
const int VersionCount = 50;

// Received waybills of two lines each, from 100 shippers, with their
// organisations and products, and a ticket each.
bool seedWaybills(QSqlDatabase &db, int waybills)
{
    db.transaction();
    bool seeded = run(db,
                      "insert into addresses(id, country_code, region_code, description) "
                      "values(1, '643', '77', 'Россия, Москва')")
        && run(db,
               "insert into persons(id, client_reg_id, full_name, id_address) "
               "values(1, '030000443640', 'Магазин', 1)");
    QSqlQuery person(db);
    person.prepare("insert into persons(id, inn, kpp, client_reg_id, full_name, id_address) "
                   "values(:id, '7841051711', '771543001', :reg_id, 'Поставщик', 1)");
    for (int s = 0; s < Shippers && seeded; ++s) {
        person.bindValue(":id", s + 2);
        person.bindValue(":reg_id", QString("0200003%1").arg(s, 5, 10, QChar('0')));
        seeded = run(person);
    }
    QSqlQuery product(db);
    product.prepare("insert into products(id, name, capacity, alc_code, product_v_code, "
                    "id_producer) values(:id, 'Водка', 700, :code, '200', 2)");
    for (int p = 0; p < Products && seeded; ++p) {
        product.bindValue(":id", p + 1);
        product.bindValue(":code", QString("0150320001%1").arg(p, 9, 10, QChar('0')));
        seeded = run(product);
    }
    QSqlQuery doc(db);
    doc.prepare("insert into docs(id, id_client, wbr_id, identity, number, doc_date, "
                "id_doc_type, ship_date, id_shipper, id_consignee, id_supplier, srv_state, "
                "srv_state_date, utm_url, utm_formb_url, utm_state, xml_version, guid) "
                "values(:id, 1, :wbr_id, :identity, :number, '2019-03-14', 1, '2019-03-15', "
                ":shipper, 1, 1, 1, '2019-03-15 10:00:00', :url, :formb_url, 4, 3, '')");
    QSqlQuery line(db);
    line.prepare("insert into doc_positions(id_doc, identity, id_product, qty, price, "
                 "curr_form_b_reg_id, form_a_reg_id) values(:id_doc, :identity, :product, 3, "
                 "35490, :fb, :fa)");
    QSqlQuery ticket(db);
    ticket.prepare("insert into doc_tickets(id, id_doc, doc_guid, transport_guid, "
                   "id_conclusion, conclusion_date, comment, utm_url, utm_state_date) "
                   "values(:id, :id_doc, '', '', 1, '2019-03-16 10:00:00', 'Принят', :url, "
                   "'2019-03-16 10:00:00')");
    for (int w = 1; w <= waybills && seeded; ++w) {
        doc.bindValue(":id", w);
        doc.bindValue(":wbr_id", QString("TTN-9%1").arg(w, 9, 10, QChar('0')));
        doc.bindValue(":identity", QString("seed-%1").arg(w));
        doc.bindValue(":number", QString("С-%1").arg(w));
        doc.bindValue(":shipper", 2 + w % Shippers);
        doc.bindValue(":url", QString("http://localhost:8080/opt/out/WayBill_v3/%1").arg(w));
        doc.bindValue(":formb_url",
                      QString("http://localhost:8080/opt/out/FORM2REGINFO/%1").arg(w));
        seeded = run(doc);
        for (int p = 0; p < 2 && seeded; ++p) {
            line.bindValue(":id_doc", w);
            line.bindValue(":identity", QString::number(p + 1));
            line.bindValue(":product", (w * 7 + p) % Products + 1);
            line.bindValue(":fb", QString("FB-9%1%2").arg(w, 12, 10, QChar('0')).arg(p));
            line.bindValue(":fa", QString("FA-9%1%2").arg(w, 12, 10, QChar('0')).arg(p));
            seeded = run(line);
        }
        ticket.bindValue(":id", w);
        ticket.bindValue(":id_doc", w);
        ticket.bindValue(":url", QString("http://localhost:8080/opt/out/Ticket/%1").arg(w));
        seeded = seeded && run(ticket);
    }
    return db.commit() && seeded;
}

struct Database
{
    QString home;
    int waybills;
    double best = 0;
    int stored = 0;
    double pause = 1e300; // the smallest of the rounds' longest pauses
};

void use(const Database &database)
{
    qputenv("TESSARIN_EGAIS_HOME", database.home.toUtf8());
}

bool seed(const Database &database)
{
    use(database);
    if (!QDir().mkpath(database.home) || !DbUtils::startDb())
        return false;
    QSqlDatabase db = DbConnector().database();
    return seedWaybills(db, database.waybills) && run(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// The inbox of one round: new numbers and registration ids each time.
void fillInbox(FakeUtm &utm, int round)
{
    const QString fsrar = QString::fromLatin1(OwnFsrarId);
    for (int i = 0; i < InboxWaybills; ++i) {
        const QString number = QString("ВХ-%1-%2").arg(round).arg(i);
        const QString regId = QString("TTN-%1%2").arg(round).arg(i, 9, 10, QChar('0'));
        utm.addIncoming("WayBill_v3", InboxSamples::waybillV3(number, fsrar));
        utm.addIncoming("FORM2REGINFO",
                        InboxSamples::formBV2(InboxSamples::formBOfV3(number, regId, fsrar)));
        FakeUtm::Ticket t;
        t.docType = "WayBill";
        t.regId = regId;
        // An operational ticket: the kind that is stored.
        t.operation = true;
        utm.addIncoming("Ticket", FakeUtm::ticket(t));
    }
}

// What stays in the UTM by rule, `BacklogEach` of each kind; the waybill
// tickets name the seeded waybills.
void fillBacklog(FakeUtm &utm)
{
    const QString fsrar = QString::fromLatin1(OwnFsrarId);
    const QByteArray rests
        = XmlTestUtils::readFixture(QStringLiteral("application/records/data/replyrests_v2.xml"));
    for (int i = 0; i < BacklogEach; ++i) {
        FakeUtm::Ticket onWaybill;
        onWaybill.docType = "WayBill_v3";
        onWaybill.regId = QString("TTN-9%1").arg(i % 100 + 1, 9, 10, QChar('0'));
        onWaybill.operation = true;
        onWaybill.date = onWaybill.date.addSecs(i);
        utm.addIncoming("Ticket", FakeUtm::ticket(onWaybill));
        FakeUtm::Ticket ignored;
        ignored.docType = "RepProducedProduct";
        utm.addIncoming("Ticket", FakeUtm::ticket(ignored));
        utm.addIncoming("ReplyRests_v2", rests, "an-older-query");
        const QString number = QString("ЧУЖ-%1").arg(i);
        utm.addIncoming("WayBill_v3", InboxSamples::waybillV3(number, OtherFsrarId));
        utm.addIncoming(
            "FORM2REGINFO",
            InboxSamples::formBV2(InboxSamples::formBOfV3(
                QString("БЕЗ-%1").arg(i), QString("TTN-8%1").arg(i, 9, 10, QChar('0')), fsrar)));
    }
}

// The two requests a session needs, made bare: the listing, read and parsed
// by its request, and the fetch the UTM refuses.
void bareSession(const QString &dead)
{
    GetResponsesRequest listing;
    UtmTransport().execute(&listing);
    GetWaybillV3Request fetch({{CommonUrlRequest::KeyUrl, dead}});
    if (fetch.prepare())
        UtmTransport().execute(&fetch);
}

struct Sessions
{
    QList<double> ms;
    QList<int> requests;
    double bare = 1e300; // best of the bare sessions
    bool incomplete = true; // every run left the one document
};

// The sessions' synchronisations, one controller for all as the core has,
// each followed by a bare session: the machine's load falls on both alike.
Sessions runSessions(FakeUtm &utm, const QString &dead)
{
    Sessions sessions;
    UtmController controller;
    for (int n = 0; n < SessionCount; ++n) {
        utm.clearRequests();
        QElapsedTimer timer;
        timer.start();
        sessions.incomplete = !controller.syncDocuments() && sessions.incomplete;
        sessions.ms << timer.nsecsElapsed() / 1e6;
        sessions.requests << utm.requestCount();
        sessions.bare = std::min(sessions.bare, bestOf(1, [&] { bareSession(dead); }));
    }
    return sessions;
}

int count(const QString &sql)
{
    QSqlQuery query(DbConnector().database());
    return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
}

// A WayBill_v3 of that number whose lines are copies of the sample's first
// with the given Identities.
QByteArray waybillOfLines(const QString &number, const QStringList &identities)
{
    const QString xml = QString::fromUtf8(InboxSamples::waybillV3(number, OwnFsrarId));
    const QString open = QStringLiteral("<wb:Content>");
    const QString close = QStringLiteral("</wb:Content>");
    const QString endOfLine = QStringLiteral("</wb:Position>");
    const int from = xml.indexOf(open) + open.size();
    const int to = xml.indexOf(close);
    const int lineFrom = xml.indexOf(QStringLiteral("<wb:Position>"), from);
    const QString line = xml.mid(lineFrom, xml.indexOf(endOfLine, lineFrom) + endOfLine.size()
                                               - lineFrom);
    QString content = QStringLiteral("\n");
    for (const QString &identity : identities) {
        QString copy = line;
        copy.replace(QStringLiteral("<wb:Identity>1</wb:Identity>"),
                     QStringLiteral("<wb:Identity>%1</wb:Identity>").arg(identity));
        content += copy + QStringLiteral("\n");
    }
    return (xml.left(from) + content + xml.mid(to)).toUtf8();
}

// Lists a waybill of those lines and its form B.
void addPair(FakeUtm &utm, const QString &number, const QString &regId,
             const QStringList &identities)
{
    const QString fsrar = QString::fromLatin1(OwnFsrarId);
    utm.addIncoming("WayBill_v3", waybillOfLines(number, identities));
    InboxSamples::FormB formB = InboxSamples::formBOfV3(number, regId, fsrar);
    formB.identities = identities;
    utm.addIncoming("FORM2REGINFO", InboxSamples::formBV2(formB));
}

QStringList lineIdentities(int first, int lines)
{
    QStringList identities;
    for (int k = 0; k < lines; ++k)
        identities << QString::number(first + k);
    return identities;
}

// One synchronisation of a large inbox, into a database of its own.
struct Join
{
    QString name;
    int pairs;
    int lines;
    bool versions; // one waybill's versions rather than as many waybills
    double ms = 0;
    double pause = 0;
    int stored = 0;
    int left = 0;
    bool ok = false;
};

bool runJoin(FakeUtm &utm, const QString &home, Join &join)
{
    const Database database{home, 100};
    if (!seed(database))
        return false;
    for (int i = 0; i < join.pairs; ++i) {
        const QString regId = QString("TTN-7%1").arg(i, 9, 10, QChar('0'));
        if (join.versions)
            addPair(utm, QStringLiteral("ВЕР-1"), regId, lineIdentities(1000 * (i + 1), join.lines));
        else
            addPair(utm, QString("ПАР-%1").arg(i), regId, lineIdentities(1, join.lines));
    }
    const int before = count("select count(*) from docs");
    QElapsedTimer timer;
    timer.start();
    PauseWatch watch;
    UtmController controller;
    join.ok = controller.syncDocuments();
    join.ms = timer.nsecsElapsed() / 1e6;
    join.pause = watch.longest();
    join.stored = count("select count(*) from docs") - before;
    join.left = int(utm.incomingUrls().size());
    utm.clearIncoming();
    DbConnector().close();
    return true;
}


} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false\n*.warning=false");
    registerSharedTypes();
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    FakeUtm utm;
    if (!utm.start())
        return 1;
    Settings::setUtmHost("127.0.0.1");
    Settings::setUtmPort(QString::number(utm.port()));
    Settings::setFsrarId(OwnFsrarId);

    Database databases[] = {{dir.filePath("small"), 100}, {dir.filePath("large"), 100000}};
    for (Database &database : databases) {
        if (!seed(database)) {
            std::fprintf(stderr, "seeding failed\n");
            return 1;
        }
    }

    int filled = 0;
    for (int round = 0; round < Rounds; ++round) {
        for (Database &database : databases) {
            use(database);
            fillInbox(utm, ++filled);
            const int before = count("select count(*) from docs");
            const int ticketsBefore = count("select count(*) from doc_tickets");
            QElapsedTimer timer;
            timer.start();
            PauseWatch watch;
            UtmController controller;
            const bool ok = controller.syncDocuments();
            const double ms = timer.nsecsElapsed() / 1e6;
            database.pause = std::min(database.pause, watch.longest());
            database.stored = count("select count(*) from docs") - before;
            const int tickets = count("select count(*) from doc_tickets") - ticketsBefore;
            // The tickets stay in the UTM (never deleted); nothing else may.
            if (!ok || database.stored != InboxWaybills || tickets != InboxWaybills
                || utm.incomingUrls().size() != InboxWaybills) {
                std::fprintf(stderr, "round %d: %d waybills stored, %d documents left\n", round,
                             database.stored, int(utm.incomingUrls().size()));
                return 1;
            }
            utm.clearIncoming();
            if (database.best <= 0 || ms < database.best)
                database.best = ms;
        }
    }
    // The backlog, into the small database.
    use(databases[0]);
    DbSettingsController().setLastQueryRests("the-last-query");
    const int ticketsBefore = count("select count(*) from doc_tickets");
    fillBacklog(utm);
    const QString dead = utm.baseUrl() + "opt/out/WayBill_v3/999999";
    utm.addListingEntry(true, dead);
    const int listed = int(utm.incomingUrls().size());
    const Sessions sessions = runSessions(utm, dead);
    const int ticketsStored = count("select count(*) from doc_tickets") - ticketsBefore;
    if (!sessions.incomplete || utm.incomingUrls().size() != listed
        || ticketsStored != BacklogEach) {
        std::fprintf(stderr, "backlog: %d of %d left listed, %d tickets stored\n",
                     int(utm.incomingUrls().size()), listed, ticketsStored);
        return 1;
    }
    utm.clearIncoming();
    DbConnector().close();

    Join joins[] = {{"1,000 pairs of 1 line", 1000, 1, false},
                    {"1,000 pairs of 50 lines", 1000, 50, false},
                    {"5,000 pairs of 1 line", 5000, 1, false},
                    {"5,000 pairs of 50 lines", 5000, 50, false},
                    {"50 versions of 1 line", VersionCount, 1, true},
                    {"50 versions of 50 lines", VersionCount, 50, true}};
    int made = 0;
    for (Join &join : joins) {
        if (!runJoin(utm, dir.filePath(QString("join%1").arg(++made)), join)) {
            std::fprintf(stderr, "seeding failed\n");
            return 1;
        }
    }

    const Database &small = databases[0];
    const Database &large = databases[1];
    std::printf("inbox of %d WayBill_v3 with form B and tickets, best of %d rounds\n",
                InboxWaybills, Rounds);
    std::printf("  into %6d waybills: %8.1f ms (baseline)\n", small.waybills, small.best);
    std::printf("  into %6d waybills: %8.1f ms\n", large.waybills, large.best);
    std::printf("  ratio: %.2f (target <= 1.2)\n", large.best / small.best);
    std::printf("  longest pause of the event loop: %.1f and %.1f ms (aim at most 250)\n",
                small.pause, large.pause);

    std::printf("%d documents left by rule and one the UTM cannot serve, %d sessions\n", listed - 1,
                SessionCount);
    double best = 1e300;
    double slowest = 0;
    for (int n = 0; n < SessionCount; ++n) {
        std::printf("  session %d: %5d requests, %8.1f ms\n", n + 1, sessions.requests.at(n),
                    sessions.ms.at(n));
        if (n > 0) {
            best = std::min(best, sessions.ms.at(n));
            slowest = std::max(slowest, sessions.ms.at(n));
        }
    }
    std::printf("  the listing and the one fetch, bare: %.1f ms (baseline)\n", sessions.bare);
    std::printf("  sessions 2 to %d / baseline: %.2f, the slowest %.2f (target <= 1.5)\n",
                SessionCount, best / sessions.bare, slowest / sessions.bare);
    const double perPair = small.best / InboxWaybills;
    std::printf("large inboxes joined and taken over, once each, into 100 waybills\n");
    std::printf("  the inbox of %d above: %8.3f ms a pair (baseline)\n", InboxWaybills, perPair);
    for (const Join &join : joins) {
        std::printf("  %-24s %9.1f ms, %8.3f ms a pair (%.2f of the baseline), longest pause "
                    "%.1f ms, %d stored, %d left%s\n",
                    qPrintable(join.name), join.ms, join.ms / join.pairs,
                    join.ms / join.pairs / perPair, join.pause, join.stored, join.left,
                    join.ok ? "" : ", incomplete");
    }
    return 0;
}
