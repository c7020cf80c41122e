/*
 * Stores waybills with their lines and excise marks in docs, doc_positions and doc_fmarks, reads
 * them back, and links the versions of one waybill by registration id. Inserting, saving and
 * deleting a waybill each run as one unit, whose steps stop at the first failure. Persons and
 * products go through their own controllers first, since the rows here hold their ids. Headers are
 * read by column name, lines by column number. Returns, and the choice of the marks a line may
 * carry, rest on what DbStoreController says of the stock.
 */
#include "db/dbwaybillscontroller.h"
#include "db/sentdocuments.h"

#include "db/dbactscontroller.h"
#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstatementcache.h"
#include "db/dbstorecontroller.h"
#include "db/dbvalues.h"
#include "db/dbwaybillticketscontroller.h"
#include "records/docsstompresponse.h"
#include "settings/settings.h"

#include <QDebug>
#include <QHash>
#include <QPair>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace {

// The insert and the update of a line share the placeholders that bindLine fills. The callers bind
// what differs: id_doc here, id in the update.
const char *const InsertLineSql
    = "insert into doc_positions(id_doc, identity, id_product, qty, price, prev_form_b_reg_id, "
      "curr_form_b_reg_id, form_a_reg_id)values(:id_doc, :identity, :id_product, :qty, :price, "
      ":prev_form_b_reg_id, :curr_form_b_reg_id, :form_a_reg_id)";
const char *const InsertMarkSql
    = "insert into doc_fmarks(id_doc_position, fmark) values(:id_doc_position, :fmark)";
const char *const UpdateLineSql
    = "update doc_positions set identity = :identity, id_product = :id_product, qty = :qty, "
      "price = :price, prev_form_b_reg_id = :prev_form_b_reg_id, curr_form_b_reg_id = "
      ":curr_form_b_reg_id, form_a_reg_id = :form_a_reg_id where id = :id";
// The lines with their products, producers, importers and addresses in one
// statement, rather than a few statements per line.
QString selectLinesSql()
{
    // The seven columns of the line come first: readPosition reads them by number, 0 to 6, and
    // hands the product columns from 7 on to productFromRow, so a column added here shifts both.
    // The left join keeps a line whose product row is missing. The text ends in an open "where",
    // which the caller completes.
    return QString("select dp.id, dp.identity, dp.qty, dp.price, dp.prev_form_b_reg_id, "
                   "dp.curr_form_b_reg_id, dp.form_a_reg_id, %1 from doc_positions as dp left "
                   "join products as p on p.id = dp.id_product %2 where ")
        .arg(DbProductsController::productColumns(), DbProductsController::ProductJoins);
}

const char *const FindByWbrIdSql = "select id from docs where wbr_id = :wbr_id";

// A registration id in the order EGAIS gives them: the text before the
// digits that end it ("TTN-") and the number those digits make (its digits
// without leading zeros), so that ids of one text are ordered by number.
struct RegistrationOrder
{
    bool valid = false;
    QString text;
    QString number;
};

RegistrationOrder registrationOrder(const QString &wbrId)
{
    // "TTN-0000123" gives the text "TTN-" and the number "123". The number keeps at least one
    // digit, so "TTN-000" gives "0". The text part takes no digit: an id like "TTN1-5", with
    // digits before other text, does not match and stays not valid, as does one without digits at
    // its end.
    static const QRegularExpression pattern(QStringLiteral("^(\\D*)0*(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(wbrId);
    RegistrationOrder order;
    if (match.hasMatch()) {
        order.valid = true;
        order.text = match.captured(1);
        order.number = match.captured(2);
    }
    return order;
}

// Compares the numbers as digit texts, so that their length cannot overflow an integer: without
// leading zeros the shorter one is the smaller, and texts of one length sort as their numbers do.
// "99" is older than "100", and "123" than "124". Of two equal numbers neither is older, which is
// how orderedVersions finds ties. The texts before the numbers are not compared: the caller has to
// bring ids of one text.
bool isOlder(const RegistrationOrder &a, const RegistrationOrder &b)
{
    if (a.number.size() != b.number.size())
        return a.number.size() < b.number.size();
    return a.number < b.number;
}

} // namespace

// The statements of the lines of one waybill, prepared once for all its lines.
struct DbWaybillsController::LineQueries
{
    explicit LineQueries(const QSqlDatabase &database)
        : insertLineStatement(database, InsertLineSql)
        , insertMarkStatement(database, InsertMarkSql)
        , updateLineStatement(database, UpdateLineSql)
        , insertLine(insertLineStatement.query())
        , insertMark(insertMarkStatement.query())
        , updateLine(updateLineStatement.query())
        , insertLinePrepared(insertLineStatement.isPrepared())
        , insertMarkPrepared(insertMarkStatement.isPrepared())
        , updateLinePrepared(updateLineStatement.isPrepared())
    {
    }

    // The statements have to stay declared above the references and flags: members are built in
    // the order of their declaration, and the references are taken from statements that must exist
    // by then.
    DbStatement insertLineStatement;
    DbStatement insertMarkStatement;
    DbStatement updateLineStatement;
    QSqlQuery &insertLine;
    QSqlQuery &insertMark;
    QSqlQuery &updateLine;
    // A statement that did not prepare is refused where it is first needed, not when the struct is
    // built: a waybill without marks can be stored although the mark statement failed to prepare.
    const bool insertLinePrepared;
    const bool insertMarkPrepared;
    const bool updateLinePrepared;
};

DbWaybillsController::DbWaybillsController(QObject *parent)
    : UtmStoredAndSyncedDbTable("docs", parent)
{
}

// ---------------------------------------------------------------- states

bool DbWaybillsController::setSrvState(const DocsStompResponse &response)
{
    // An empty key would match the waybills made here that have no
    // registration id yet: the verdict then goes to the row the answer names.
    const QString key = response.guidKey();
    return setSrvStateOfFound(response, key.isEmpty() ? -1 : findByWbrId(key));
}

bool DbWaybillsController::setSrvStateById(quint32 id, ServerSyncedItem::DocState state)
{
    return SyncedDbTableController::setSrvStateById(id, state);
}

bool DbWaybillsController::setSrvStateByLocalId(const DocsStompResponse &response)
{
    return SyncedDbTableController::setSrvState(response);
}

// Gives the number below the next new waybill's id: insertRows stores the row under nextId() + 1.
// The bound kept in the settings goes into it, so that the ids do not depend on the rows of the
// table alone.
quint32 DbWaybillsController::nextId()
{
    return maxIdOrBound(quint32(DbSettingsController().maxIdWaybills()));
}

// ---------------------------------------------------------------- look-ups

int DbWaybillsController::findId(const QString &sql, const QString &name, const QVariant &value,
                                 bool *failed)
{
    DbStatement statement(database(), sql);
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(name, value);
    return lookupId(query, prepared, failed);
}

int DbWaybillsController::findByWbrId(const QString &wbrId)
{
    return findId(FindByWbrIdSql, ":wbr_id", notNull(wbrId));
}

int DbWaybillsController::findByWbrId(const WaybillItem &waybill)
{
    return findByWbrId(waybill.wbrId);
}

// The number and the date alone could also match a registered waybill, so the row must have
// neither a registration id nor an identity, and belong to this client. Of several such rows the
// one with the smallest id is taken. The date is compared as text and has to be in the form
// insertRows writes.
int DbWaybillsController::findMadeByCommand(const QString &number, const QDateTime &date,
                                            bool *failed)
{
    DbStatement statement(database(),
                          "select id from docs where id_client = :id_client and number = :number "
                          "and doc_date = :doc_date and wbr_id = '' and identity = '' order by id "
                          "limit 1");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_client", int(Settings::clientId()));
    query.bindValue(":number", notNull(number));
    query.bindValue(":doc_date", DbValues::dateText(date));
    return lookupId(query, prepared, failed);
}

int DbWaybillsController::findByGuid(const QString &guid)
{
    return findId("select id from docs where guid = :guid", ":guid", notNull(guid));
}

// Takes as versions of one waybill the rows with the same shipper, document date and number, the
// waybill's own row among them if it is stored. The shipper is looked up by its client
// registration id, so the record may come straight from outside, without local ids.
bool DbWaybillsController::loadVersions(const WaybillItem &waybill, QList<Version> &versions)
{
    versions.clear();
    DbPersonsController persons;
    const int shipperId = persons.findByClientRegId(waybill.shipper.clientRegId);
    // A shipper not known here has no waybills: that is a true answer with an empty list. The
    // person controller is made in this method, so an error message in it comes from this look-up
    // and turns the answer into a failure.
    if (shipperId <= 0)
        return shipperId == -1 && persons.lastError().message.isEmpty();
    DbStatement statement(database(),
                          "select id, wbr_id, id_new_doc from docs where id_shipper = :id_shipper "
                          "and doc_date = :doc_date and number = :number");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_shipper", shipperId);
    query.bindValue(":doc_date", DbValues::dateText(waybill.date));
    query.bindValue(":number", notNull(waybill.number));
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return false;
    }
    while (query.next()) {
        Version version;
        version.id = query.value(0).toInt();
        version.wbrId = DbValues::text(query.value(1));
        // NULL, for no successor, reads as 0, the value linkVersions compares with.
        version.successor = query.value(2).toInt();
        versions << version;
    }
    return true;
}

// Gives the versions whose order is certain, oldest first. Left out are those whose id does not
// end in a number, whose text differs from the waybill's own, or whose number another version has
// too. For the waybill TTN-20 with the versions TTN-20, TTN-5, TTN-12, TTN-0012 and ABC-7, the
// chain is TTN-5, TTN-20. When the waybill's own id cannot be ordered the chain is empty. `told`
// decides whether what is left out is logged.
QList<DbWaybillsController::Version>
DbWaybillsController::orderedVersions(const WaybillItem &waybill, const QList<Version> &versions,
                                      bool told)
{
    // The order of storing says nothing: the versions reach the UTM, and
    // are taken from it, in any order (a program that was off, a form B
    // that failed once). EGAIS numbers them as it registers them.
    const RegistrationOrder own = registrationOrder(waybill.wbrId);
    const auto tell
        = [&](const QString &wbrId) {
              // A waybill stored once has no other version to be linked to, so leaving it out is
              // not worth a warning.
              if (told && versions.size() > 1)
                  qWarning().noquote()
                      << QStringLiteral(
                             "Версия %1 накладной %2 от %3 не упорядочена по регистрационному "
                             "номеру рядом с %4: оставлена без связи")
                             .arg(wbrId, waybill.number, waybill.date.toString("dd.MM.yyyy"),
                                  waybill.wbrId);
          };
    if (!own.valid) {
        tell(waybill.wbrId);
        return {};
    }
    QList<QPair<RegistrationOrder, Version>> ordered;
    for (const Version &version : versions) {
        const RegistrationOrder order = registrationOrder(version.wbrId);
        if (order.valid && order.text == own.text)
            ordered.append(qMakePair(order, version));
        else
            tell(version.wbrId);
    }
    // Sorted, equal numbers stand side by side, so the loop below finds ties by looking at the two
    // neighbours.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return isOlder(a.first, b.first); });
    QList<Version> chain;
    for (int i = 0; i < ordered.size(); ++i) {
        // Both neighbours are compared, so that all versions sharing a number are left out and not
        // just the later ones in the list: which of them EGAIS registered first cannot be told
        // from the id.
        const bool tied = (i > 0 && !isOlder(ordered.at(i - 1).first, ordered.at(i).first))
            || (i + 1 < ordered.size() && !isOlder(ordered.at(i).first, ordered.at(i + 1).first));
        if (tied)
            tell(ordered.at(i).second.wbrId);
        else
            chain << ordered.at(i).second;
    }
    return chain;
}

// Unlike findReplacedWaybill and linkVersions, this one takes the rows as they are, including
// versions whose registration ids cannot be ordered.
bool DbWaybillsController::findVersions(const WaybillItem &waybill, QList<int> &ids)
{
    ids.clear();
    QList<Version> versions;
    if (!loadVersions(waybill, versions))
        return false;
    for (const Version &version : versions)
        ids << version.id;
    return true;
}

// Gives the nearest version before the waybill, which itself need not be stored yet: the chain
// comes oldest first, so the last one found older wins. For TTN-20 beside TTN-5 and TTN-12 that is
// TTN-12. The result is -1 both when there is none and when the versions could not be read.
int DbWaybillsController::findReplacedWaybill(const WaybillItem &waybill)
{
    QList<Version> versions;
    if (!loadVersions(waybill, versions))
        return -1;
    const RegistrationOrder own = registrationOrder(waybill.wbrId);
    int replaced = -1;
    for (const Version &version : orderedVersions(waybill, versions, false)) {
        if (isOlder(registrationOrder(version.wbrId), own))
            replaced = version.id;
    }
    return replaced;
}

// Makes each version of the chain name the next one and the last name none. With TTN-5 linked to
// TTN-20 and TTN-12 newly stored, TTN-5 is moved to TTN-12, TTN-12 gets TTN-20, and TTN-20 stays
// without a successor. `linked` then holds the ids of TTN-5 and TTN-12; it is left untouched when
// the unit fails. Versions that orderedVersions leaves out keep the link they have.
bool DbWaybillsController::linkVersions(const WaybillItem &waybill, QList<int> *linked)
{
    QList<int> given;
    const bool done = runAsUnit([&] {
        QList<Version> versions;
        if (!loadVersions(waybill, versions))
            return false;
        const QList<Version> chain = orderedVersions(waybill, versions, true);
        for (int i = 0; i < chain.size(); ++i) {
            const int successor = i + 1 < chain.size() ? chain.at(i + 1).id : 0;
            // A link already right is neither written nor listed, so a second call over the same
            // rows changes nothing and gives an empty `linked`.
            if (chain.at(i).successor == successor)
                continue;
            // No successor is written as NULL, not as 0: isReplaced tests for NULL and would take
            // a 0 for a successor.
            const QVariant value = successor > 0 ? QVariant(successor) : QVariant(QVariant::Int);
            if (!setColumn(chain.at(i).id, "id_new_doc", value))
                return false;
            if (successor > 0)
                given << chain.at(i).id;
        }
        return true;
    });
    if (done && linked)
        *linked = given;
    return done;
}

// False also when the row is missing or the read failed, so only true is a sure answer.
bool DbWaybillsController::isReplaced(int id)
{
    QSqlQuery query(database());
    return query.exec(QString("select id_new_doc from docs where id = %1").arg(id)) && query.next()
        && !query.value(0).isNull();
}

// A null text means that the row is missing or the read failed; a NULL in the column comes back as
// an empty text that is not null.
QString DbWaybillsController::loadFormBUrl(quint32 id)
{
    QSqlQuery query(database());
    if (query.exec(QString("select utm_formb_url from docs where id = %1").arg(id)) && query.next())
        return DbValues::text(query.value(0));
    return QString();
}

// ---------------------------------------------------------------- loading

void DbWaybillsController::fillHeader(const QSqlQuery &query, WaybillItem &waybill)
{
    // A statement selects the columns its caller needs: the fields of the
    // others keep what the record held.
    const QSqlRecord record = query.record();
    const auto has = [&record](const char *name) { return record.indexOf(name) >= 0; };
    const auto value = [&query](const char *name) { return query.value(name); };
    const auto readInt = [&](const char *name, qint32 &field) {
        if (has(name))
            field = value(name).toInt();
    };
    const auto readInt64 = [&](const char *name, qint64 &field) {
        if (has(name))
            field = value(name).toLongLong();
    };
    const auto readText = [&](const char *name, QString &field) {
        if (has(name))
            field = DbValues::text(value(name));
    };
    const auto readDate = [&](const char *name, QDateTime &field) {
        if (has(name))
            field = DbValues::toDateTime(value(name));
    };

    readInt("id", waybill.localId);
    readText("wbr_id", waybill.wbrId);
    readText("identity", waybill.identity);
    readText("number", waybill.number);
    readDate("doc_date", waybill.date);
    readInt("id_doc_type", waybill.type);
    readDate("ship_date", waybill.shipDate);
    readInt("id_new_doc", waybill.newDocLocalId);
    readInt("srv_state", waybill.status);
    readDate("srv_state_date", waybill.stateDate);
    readInt64("srv_id", waybill.id);
    readInt64("srv_obj_ver", waybill.objVersion);
    readText("consignee_name", waybill.consigneeName);
    readText("utm_url", waybill.utmUrl);
    readText("utm_formb_url", waybill.utmFormbUrl);
    readInt("utm_state", waybill.utmState);
    // Read as a stamp, since setFormBUrl writes CURRENT_TIMESTAMP here, in UTC, while insertRows
    // binds the record's date-time. stampToDateTime tells the two forms apart and gives both in
    // local time.
    if (has("utm_state_date"))
        waybill.utmStateDate = DbValues::stampToDateTime(value("utm_state_date"));
    readText("guid", waybill.guid);
    readText("base", waybill.base);
    readText("comment", waybill.comment);
    if (has("xml_version"))
        waybill.xmlVersion = qint8(value("xml_version").toInt());
    readText("wbr_id_new", waybill.wbrIdNew);

    // The three persons are read without asking whether the column is there: a statement whose row
    // comes here has to select id_shipper, id_consignee and id_supplier. A column left out would
    // read as id 0, and the person loaded for it would replace the one the record held.
    const int shipperId = value("id_shipper").toInt();
    const int consigneeId = value("id_consignee").toInt();
    const int supplierId = value("id_supplier").toInt();
    DbPersonsController persons;
    waybill.shipper = persons.loadPerson(shipperId);
    waybill.consignee = persons.loadPerson(consigneeId);
    waybill.supplier = persons.loadPerson(supplierId);
}

WaybillPositionItem DbWaybillsController::readPosition(const QSqlQuery &query)
{
    WaybillPositionItem position;
    position.id = query.value(0).toInt();
    position.identity = DbValues::text(query.value(1));
    position.quantity = quint32(query.value(2).toLongLong());
    position.price = quint64(query.value(3).toLongLong());
    position.prevFormBRegId = DbValues::text(query.value(4));
    position.currFormBRegId = DbValues::text(query.value(5));
    position.currFormARegId = DbValues::text(query.value(6));
    position.product = DbProductsController::productFromRow(query, 7);
    // The marks are the caller's to add: loadPositions reads them for all lines of the waybill
    // together, loadPosition for its single line.
    position.marks.clear();
    return position;
}

// The lines are gathered aside and appended at the end, so when their read fails the caller's list
// is as it was. The list is not emptied first: lines already in it stay in front.
bool DbWaybillsController::loadPositions(int docId, QList<WaybillPositionItem> &positions)
{
    QList<WaybillPositionItem> lines;
    QHash<int, int> lineIndex;
    {
        DbStatement statement(database(), selectLinesSql() + "dp.id_doc = :id order by dp.id");
        QSqlQuery &query = statement.query();
        query.bindValue(":id", docId);
        if (!statement.isPrepared() || !query.exec())
            return false;
        while (query.next()) {
            lines.append(readPosition(query));
            lineIndex.insert(lines.last().id, lines.size() - 1);
        }
    }

    // The marks of all the lines in one statement rather than one per line.
    if (!lines.isEmpty()) {
        // The marks come in the order of their own ids, those of different lines mixed. lineIndex
        // leads from a line's id to its place in `lines`, and the order by id keeps the marks of
        // each line as they were stored.
        DbStatement statement(database(),
                              "select id_doc_position, fmark from doc_fmarks where "
                              "id_doc_position in (select id from doc_positions where id_doc = "
                              ":id) order by id");
        QSqlQuery &query = statement.query();
        query.bindValue(":id", docId);
        if (statement.isPrepared() && query.exec()) {
            while (query.next()) {
                const auto index = lineIndex.constFind(query.value(0).toInt());
                if (index != lineIndex.constEnd())
                    lines[index.value()].marks << DbValues::text(query.value(1));
            }
        }
    }
    positions << lines;
    return true;
}

WaybillItem DbWaybillsController::loadWaybill(int id)
{
    WaybillItem waybill;
    {
        // The second join to docs fetches the registration id of the successor. It is a left join,
        // so that a waybill without a successor is still found. The result is a default record,
        // its localId not set from the argument, when there is no such row or the read fails.
        DbStatement statement(
            database(),
            "select d.wbr_id, d.identity, d.number, d.doc_date, d.id_doc_type, d.ship_date, "
            "d.id_shipper, d.id_consignee, d.id_supplier,  d.id_new_doc, d.srv_state, "
            "d.srv_state_date, d.srv_id, d.srv_obj_ver, d.consignee_name,  d.utm_url, "
            "d.utm_formb_url, d.utm_state, d.utm_state_date, d.guid, d.base, d.comment, "
            "d.xml_version, dd.wbr_id wbr_id_new  from docs as d left join docs as dd on dd.id = "
            "d.id_new_doc  where d.id = :id");
        QSqlQuery &query = statement.query();
        query.bindValue(":id", id);
        if (!statement.isPrepared() || !query.exec() || !query.next())
            return waybill;
        fillHeader(query, waybill);
    }
    // The statement selects no d.id, so fillHeader has left this field alone.
    waybill.localId = id;
    loadPositions(id, waybill.positions);
    return waybill;
}

WaybillPositionItem DbWaybillsController::loadPosition(quint32 positionId)
{
    WaybillPositionItem position;
    {
        DbStatement statement(database(), selectLinesSql() + "dp.id = :id");
        QSqlQuery &query = statement.query();
        query.bindValue(":id", positionId);
        if (!statement.isPrepared() || !query.exec() || !query.next())
            return WaybillPositionItem();
        position = readPosition(query);
    }
    position.marks = loadPositionMarks(positionId);
    return position;
}

// An empty list stands for a line without marks and for a failed read alike.
QStringList DbWaybillsController::loadPositionMarks(quint32 positionId)
{
    QStringList marks;
    DbStatement statement(database(), "select fmark from doc_fmarks where id_doc_position = :id");
    QSqlQuery &query = statement.query();
    query.bindValue(":id", positionId);
    if (!statement.isPrepared() || !query.exec())
        return marks;
    while (query.next())
        marks << DbValues::text(query.value(0));
    return marks;
}

// Loads the first row of the statement, which must select the id, since the lines are looked up by
// it. The work is done on a copy, so false leaves the caller's record untouched, and fields the
// statement does not select keep what that record held. No row is false without an error set;
// `reported` concerns the failure of the statement alone.
bool DbWaybillsController::loadOne(const QString &sql, WaybillItem &waybill, bool reported)
{
    QSqlQuery query(database());
    if (!query.exec(sql)) {
        if (reported)
            setError(query.lastError().text());
        return false;
    }
    if (!query.next())
        return false;
    WaybillItem loaded = waybill;
    fillHeader(query, loaded);
    // The header is read; finishing the query keeps it from staying open while the lines are
    // loaded.
    query.finish();
    QList<WaybillPositionItem> positions;
    if (!loadPositions(loaded.localId, positions))
        return false;
    loaded.positions = positions;
    waybill = loaded;
    return true;
}

// Picks one waybill of this client: one in srv_state 0 at once, one in state 3 or 4 when that
// state is older than ResendAfterSecs. insertRows writes srv_state_date in local time, so it is
// measured against the local clock; against UTC, at UTC+3, a fresh state would lie three hours
// ahead and be sent again three hours late. SQLite sorts NULL first, so waybills without a
// successor go before replaced ones, each group by id.
bool DbWaybillsController::loadWaybillToSend(WaybillItem &waybill)
{
    return loadOne(
        QString("select d.id, d.wbr_id, d.identity, d.number, d.doc_date, d.id_doc_type, "
                "d.ship_date, d.id_shipper, d.id_consignee, d.id_supplier, d.id_new_doc, "
                "d.srv_state, d.srv_state_date, d.utm_url, d.utm_state_date, d.xml_version, "
                "dd.wbr_id wbr_id_new from docs as d left join docs as dd on dd.id = "
                "d.id_new_doc where d.id_client = %1 and  (d.srv_state = 0   or (d.srv_state in "
                "(3,4) and (strftime('%s', datetime('now', 'localtime')) - strftime('%s', "
                "datetime(d.srv_state_date)) > %2))) order by d.id_new_doc, d.id limit 1")
            .arg(Settings::clientId())
            .arg(ResendAfterSecs),
        waybill, true);
}

bool DbWaybillsController::loadDeferredWaybill(WaybillItem &waybill)
{
    // With its server id and version: a waybill from the server reports its
    // state under them once it is sent.
    return loadOne(QString("select id, wbr_id, identity, number, doc_date, id_doc_type, "
                           "ship_date, id_shipper, id_consignee, id_supplier, id_new_doc, "
                           "srv_state, srv_state_date, srv_id, srv_obj_ver, utm_url, "
                           "utm_state_date, guid, base, comment, xml_version from docs where "
                           "id_client = %1 and utm_state = 0 order by id limit 1")
                       .arg(Settings::clientId()),
                   waybill, false);
}

bool DbWaybillsController::loadUnconfirmedIds(QList<int> &ids)
{
    return loadIds(QString("select id from docs where id_client = %1 and %2 order by id")
                       .arg(Settings::clientId())
                       .arg(SentDocuments::unconfirmedRows()),
                   ids);
}

// Appends records that hold nothing but the local id and the two URLs, enough to clean up by. A
// cleanAge of 30 days is 30 * 86400 = 2592000 seconds; the product is taken in 64 bits, as from
// 24856 days on it would no longer fit into an int. Rows without a URL or a stamp are passed over.
// False means that nothing was appended, be it for want of rows or for a failed statement.
bool DbWaybillsController::loadExpiredUtmUrls(QList<WaybillItem> &waybills)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // The UTM times are SQLite's CURRENT_TIMESTAMP, in UTC.
    if (!query.exec(QString("select id, utm_url, utm_formb_url from docs where id_client = %1 "
                            "and utm_url != '' and utm_state_date is not null and "
                            "(strftime('%s', 'now') - strftime('%s', datetime(utm_state_date))) "
                            "> %2 order by id")
                        .arg(Settings::clientId())
                        .arg(qint64(Settings::cleanAge()) * 86400)))
        return false;
    bool found = false;
    while (query.next()) {
        WaybillItem waybill;
        waybill.localId = query.value("id").toInt();
        waybill.utmUrl = DbValues::text(query.value("utm_url"));
        waybill.utmFormbUrl = DbValues::text(query.value("utm_formb_url"));
        waybills.append(waybill);
        found = true;
    }
    return found;
}

// ---------------------------------------------------------------- storing

int DbWaybillsController::insertWaybill(const WaybillItem &waybill)
{
    return int(insertAsUnit([&] { return insertRows(waybill); }));
}

// The order follows the ids: the persons give theirs to the header, the header to the lines, a
// line to its marks. On a failure this returns at once and leaves what is already written to the
// unit that insertWaybill put around it, so it must not be called without one.
int DbWaybillsController::insertRows(const WaybillItem &waybill)
{
    // Each step is checked before the next: a person controller goes on after
    // some of its own failures, and nothing may be written after a failure.
    DbPersonsController persons;
    const int shipperId = persons.savePerson(waybill.shipper);
    if (shipperId < 0 || failedInUnit())
        return -1;
    const int consigneeId = persons.savePerson(waybill.consignee);
    if (consigneeId < 0 || failedInUnit())
        return -1;
    const int supplierId = persons.savePerson(waybill.supplier);
    if (supplierId < 0 || failedInUnit())
        return -1;

    const quint32 id = nextId() + 1;
    DbStatement statement(
        database(),
        "insert into docs(id, id_client, wbr_id, identity, number, doc_date, id_doc_type, "
        "ship_date, id_shipper, id_consignee, id_supplier, srv_state, srv_state_date, srv_id, "
        "srv_obj_ver, consignee_name, utm_url, utm_formb_url, utm_state, utm_state_date, guid, "
        "base, comment, xml_version) values(:id, :id_client, :wbr_id, :identity, :number, "
        ":doc_date, :id_doc_type, :ship_date, :id_shipper, :id_consignee, :id_supplier, "
        ":srv_state, :srv_state_date, :srv_id, :srv_obj_ver, :consignee_name, :utm_url, "
        ":utm_formb_url, :utm_state, :utm_state_date, :guid, :base, :comment, :xml_version)");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id", id);
    query.bindValue(":id_client", int(Settings::clientId()));
    query.bindValue(":wbr_id", notNull(waybill.wbrId));
    query.bindValue(":identity", notNull(waybill.identity));
    query.bindValue(":number", notNull(waybill.number));
    query.bindValue(":doc_date", DbValues::dateText(waybill.date));
    query.bindValue(":id_doc_type", waybill.type);
    query.bindValue(":ship_date", DbValues::dateText(waybill.shipDate));
    query.bindValue(":id_shipper", shipperId);
    query.bindValue(":id_consignee", consigneeId);
    query.bindValue(":id_supplier", supplierId);
    query.bindValue(":srv_state", waybill.status);
    // Local time, the clock loadWaybillToSend measures the state's age by.
    query.bindValue(":srv_state_date", QDateTime::currentDateTime());
    // A waybill of the server is stored with its server id, in the same
    // statement: a later listing finds it whatever fails after. One made
    // here has none (NULL) until the server's answer gives it one.
    query.bindValue(":srv_id",
                    waybill.id > 0 ? QVariant(quint64(waybill.id)) : QVariant(QVariant::ULongLong));
    // A negative version is stored as 0: cast as it is, -1 would become 18446744073709551615.
    query.bindValue(":srv_obj_ver", quint64(qMax<qint64>(waybill.objVersion, 0)));
    query.bindValue(":consignee_name", notNull(waybill.consigneeName));
    query.bindValue(":utm_url", notNull(waybill.utmUrl));
    query.bindValue(":utm_formb_url", notNull(waybill.utmFormbUrl));
    query.bindValue(":utm_state", waybill.utmState);
    query.bindValue(":utm_state_date", waybill.utmStateDate);
    query.bindValue(":guid", notNull(waybill.guid));
    query.bindValue(":base", notNull(waybill.base));
    query.bindValue(":comment", notNull(waybill.comment));
    query.bindValue(":xml_version", int(waybill.xmlVersion));
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }

    DbProductsController products;
    LineQueries queries(database());
    for (const WaybillPositionItem &position : waybill.positions) {
        if (insertLine(position, id, products, queries) < 0)
            return -1;
    }
    return int(id);
}

// Adds one line to a waybill already stored. It makes a product controller and statements for this
// line alone; insertRows and savePositions share theirs over all lines and call insertLine
// directly.
int DbWaybillsController::insertPosition(const WaybillPositionItem &position, quint32 docId)
{
    return int(insertAsUnit([&] {
        DbProductsController products;
        LineQueries queries(database());
        return insertLine(position, docId, products, queries);
    }));
}

// Stores the product if need be, then the line, then its marks, and gives the line's id or -1. It
// needs a unit around it, as a failed mark leaves the line already inserted. savePositions sets
// `chosen` for lines added to an edited waybill, which takes the product through chosenProduct
// instead of findOrInsertProduct.
int DbWaybillsController::insertLine(const WaybillPositionItem &position, quint32 docId,
                                     DbProductsController &products, LineQueries &queries,
                                     bool chosen)
{
    const int productId = chosen ? products.chosenProduct(position.product, true)
                                 : products.findOrInsertProduct(position.product);
    if (productId < 0 || failedInUnit())
        return -1;

    QSqlQuery &query = queries.insertLine;
    query.bindValue(":id_doc", docId);
    bindLine(query, position, productId);
    if (!queries.insertLinePrepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    // Taken before the marks go in: SQLite keeps one last row id per connection, and the first
    // mark inserted would replace the line's.
    const int lineId = query.lastInsertId().toInt();
    for (const QString &mark : position.marks) {
        if (mark.isEmpty())
            continue;
        if (!queries.insertMarkPrepared) {
            setError(queries.insertMark.lastError().text());
            return -1;
        }
        // An id that cannot be read converts to 0, so 0 counts as a failure beside -1.
        if (insertMark(mark, quint32(lineId), queries.insertMark, true) <= 0)
            return -1;
    }
    return lineId;
}

void DbWaybillsController::bindLine(QSqlQuery &query, const WaybillPositionItem &position,
                                    int productId)
{
    query.bindValue(":identity", notNull(position.identity));
    query.bindValue(":id_product", productId);
    query.bindValue(":qty", position.quantity);
    query.bindValue(":price", position.price);
    query.bindValue(":prev_form_b_reg_id", notNull(position.prevFormBRegId));
    query.bindValue(":curr_form_b_reg_id", notNull(position.currFormBRegId));
    query.bindValue(":form_a_reg_id", notNull(position.currFormARegId));
}

// Stores a single mark with a statement of its own. Passing over empty marks is the work of the
// loops in insertLine and replacePositionMarks, not of this method.
int DbWaybillsController::insertMark(const QString &mark, quint32 positionId)
{
    QSqlQuery query(database());
    if (!query.prepare(InsertMarkSql)) {
        setError(query.lastError().text());
        return -1;
    }
    return insertMark(mark, positionId, query, true);
}

// Expects `query` to be InsertMarkSql already prepared, and can be called with it again for each
// mark. With `reported` false a failure is told by -1 alone and no error is set.
int DbWaybillsController::insertMark(const QString &mark, quint32 positionId, QSqlQuery &query,
                                     bool reported)
{
    query.bindValue(":id_doc_position", positionId);
    query.bindValue(":fmark", notNull(mark));
    if (!query.exec()) {
        if (reported)
            setError(query.lastError().text());
        return -1;
    }
    return query.lastInsertId().toInt();
}

// Gives the id of the row that holds the waybill, be it new or stored before, and -1 on a failure.
// Of a waybill already stored, the row's URLs and consignee name may change here; its other header
// fields, lines and marks stay as they are, whatever the new copy says.
int DbWaybillsController::saveIncomingWaybill(const WaybillItem &waybill)
{
    // A waybill without a registration id is a new one: the empty id would
    // match a waybill made here that EGAIS has not registered yet.
    bool failed = false;
    const int id
        = waybill.wbrId.isEmpty() ? -1 : findId(FindByWbrIdSql, ":wbr_id", waybill.wbrId, &failed);
    // A look-up that failed proves nothing: inserting could store the waybill
    // twice.
    if (failed)
        return -1;
    if (id == -1)
        return insertWaybill(waybill);

    // The copy taken in now names the row's documents in the UTM: a waybill
    // sent again comes with a form B of its own, and only the form B the row
    // names is deleted from the UTM once it is found alone there. Not
    // written, the copy is not taken in.
    if (!waybill.utmFormbUrl.isEmpty()
        && (!setUtmUrl(quint32(id), waybill.utmUrl)
            || !setFormBUrl(quint32(id), waybill.utmFormbUrl)))
        return -1;
    // A copy without a form B does not replace the waybill's URL in the row; it only fills an
    // empty one.
    if (utmUrl(quint32(id)).isEmpty())
        setUtmUrl(quint32(id), waybill.utmUrl);
    // An empty name in the copy does not erase the one stored.
    if (!waybill.consigneeName.isEmpty())
        setConsigneeName(quint32(id), waybill.consigneeName);
    return id;
}

// Given a source, makes a return of it and passes on the id alone; a caller that has to know of
// unread stock or unchecked marks calls createReturn itself. Without a source the result is an
// outgoing draft with no lines.
int DbWaybillsController::createWaybill(const WaybillItem *source)
{
    if (source)
        return createReturn(*source).id;
    WaybillItem waybill;
    waybill.type = WaybillItem::Outgoing;
    return insertDraft(waybill);
}

// Makes a draft return to the source's shipper out of the lines whose batch is still in stock; a
// line whose batch is gone is left out. The form A is taken from the stock, not from the source's
// line. The draft is inserted after all lines were checked, so a stock that cannot be read ends
// the method before anything is written.
DbWaybillsController::MadeReturn DbWaybillsController::createReturn(const WaybillItem &source)
{
    MadeReturn made;
    WaybillItem waybill;
    waybill.consignee = source.shipper;
    waybill.type = WaybillItem::Return;
    waybill.xmlVersion = source.xmlVersion;
    DbStoreController store;
    for (const WaybillPositionItem &line : source.positions) {
        DbStoreController::Batch batch;
        bool unread = false;
        if (!store.findBatch(line.currFormBRegId, line.product.egaisCode, batch, &unread)) {
            // A line left out for a failed read would go back without its
            // bottles and marks: no return is made.
            if (unread) {
                made.stockUnread = true;
                return made;
            }
            continue;
        }
        WaybillPositionItem copy = line;
        copy.currFormARegId = batch.formARegId;
        // The quantity is cut before sendableMarks is asked, because that limits the marks to the
        // quantity of the line it is given: a line of 12 bottles with 5 left in stock goes back as
        // 5 with at most 5 marks.
        copy.quantity = qMin(line.quantity, batch.quantity);
        const SendableMarks sendable = sendableMarks(copy);
        if (sendable.unchecked > 0) {
            // A failed read proves nothing either way: cut now, the line
            // would lose the marks of bottles the shop still holds.
            qWarning().noquote()
                << QStringLiteral("Возврат: строка со справкой Б %1: не удалось проверить продажу "
                                  "%2 из её марок, марки строки не изменены")
                       .arg(copy.currFormBRegId)
                       .arg(sendable.unchecked);
            // The line still joins the return below with all its marks; the entry tells the caller
            // which form B it concerns and how many marks were not checked.
            made.unchecked.append({copy.currFormBRegId, sendable.unchecked});
        } else if (sendable.marks != sendable.carried) {
            // The bottles sold since the waybill came go back with no mark.
            qWarning().noquote()
                << QStringLiteral("Возврат: строка со справкой Б %1 берёт %2 из %3 марок "
                                  "(марки партии на складе %4)")
                       .arg(copy.currFormBRegId)
                       .arg(sendable.marks.size())
                       .arg(sendable.carried.size())
                       .arg(sendable.marksKnown ? QStringLiteral("известны")
                                                : QStringLiteral("неизвестны"));
            // This is reached too when the batch's marks are not known: sendable.marks is then
            // empty and the line goes back without marks. A line whose marks may all go keeps its
            // list as copied.
            copy.marks = sendable.marks;
        }
        waybill.positions.append(copy);
    }
    made.id = insertDraft(waybill);
    return made;
}

// Completes the record given with what each draft made here has in common: both dates now, the
// draft states, and as shipper the organisation whose FSRAR id is in the settings. The caller's
// record is changed by it.
int DbWaybillsController::insertDraft(WaybillItem &waybill)
{
    waybill.date = QDateTime::currentDateTime();
    waybill.shipDate = waybill.date;
    waybill.status = ServerSyncedItem::Draft;
    waybill.utmState = UtmStoredItem::UtmDraft;

    DbPersonsController persons;
    waybill.shipper = persons.loadPerson(persons.findByClientRegId(Settings::fsrarId()));
    return insertWaybill(waybill);
}

// Sorts the marks of a line by whether they may go with it; the line itself is not changed. Of 10
// marks carried, 2 of them sold and 1 unchecked, with a line quantity of 6, there are 7 held:
// `marks` gets 6, pastQuantity is 1, notHeld 2 and unchecked 1, together the 10 carried. Marks
// with an empty text are not counted at all. `waybillId` names the waybill the line is on, so that
// its own posting is not held against its marks.
DbWaybillsController::SendableMarks
DbWaybillsController::sendableMarks(const WaybillPositionItem &line, int waybillId)
{
    SendableMarks sendable;
    for (const QString &mark : line.marks) {
        if (!mark.isEmpty())
            sendable.carried << mark;
    }
    if (sendable.carried.isEmpty())
        return sendable;
    DbStoreController store;
    DbStoreController::Batch batch;
    bool unread = false;
    sendable.batchInStock
        = store.findBatch(line.currFormBRegId, line.product.egaisCode, batch, &unread);
    // Unread, the batch is not known to be gone: every mark is unchecked.
    if (unread)
        sendable.unchecked = sendable.carried.size();
    // A batch that is gone leaves here with nothing unchecked, an unread one with all its marks
    // unchecked; a caller tells the two apart by that count.
    if (!sendable.batchInStock)
        return sendable;
    const DbStoreController::HeldMarks found
        = store.heldMarks(batch.positionId, sendable.carried, waybillId);
    // A failed read proves nothing: every mark is unchecked, none taken out.
    if (found.readFailed) {
        sendable.unchecked = found.unchecked;
        return sendable;
    }
    sendable.marksKnown = found.known;
    // With the batch's marks not known nothing can be said of single marks: `marks` stays empty
    // and the counts are left alone, and marksKnown tells the caller why.
    if (!sendable.marksKnown)
        return sendable;
    const QStringList &held = found.marks;
    sendable.unchecked = found.unchecked;
    sendable.notHeld = sendable.carried.size() - held.size() - found.unchecked;
    // heldMarks keeps the order it was given, so the marks that stay are the first held ones of
    // the line, and those past the quantity are cut from its end.
    sendable.marks = held.mid(0, int(qMin<quint32>(line.quantity, quint32(held.size()))));
    sendable.pastQuantity = held.size() - sendable.marks.size();
    return sendable;
}

// Tells whether a waybill of type 1 from this shipper brought the form B with at least one mark
// that is not empty. One such mark settles it, whatever the number of waybills or lines. A read
// that failed answers false, like a batch without marks.
bool DbWaybillsController::batchArrivedMarked(int shipperId, const QString &formBRegId)
{
    DbStatement statement(
        database(),
        "select exists(select 1 from docs as d inner join doc_positions as p on p.id_doc = d.id "
        "inner join doc_fmarks as f on f.id_doc_position = p.id where d.id_shipper = :shipper "
        "and d.id_doc_type = 1 and p.curr_form_b_reg_id = :form_b and f.fmark != '')");
    QSqlQuery &query = statement.query();
    query.bindValue(":shipper", shipperId);
    query.bindValue(":form_b", notNull(formBRegId));
    return statement.isPrepared() && query.exec() && query.next() && query.value(0).toInt() != 0;
}

// The header goes first because its update also checks that the waybill is still there and may
// still be changed; when it is not, the lines are not touched.
bool DbWaybillsController::saveWaybill(const WaybillItem &waybill)
{
    return runAsUnit([&] { return updateWaybillHeader(waybill) && savePositions(waybill); });
}

// Writes the fields that an edit may change. The shipper, the registration id, the guid, the
// successor, the server's id and version and the UTM fields are not in the statement: a record
// that carries other values for them leaves the row's as they are.
bool DbWaybillsController::updateWaybillHeader(const WaybillItem &waybill)
{
    DbPersonsController persons;
    const int consigneeId = persons.savePerson(waybill.consignee);
    if (consigneeId < 0 || failedInUnit())
        return false;
    const int supplierId = persons.savePerson(waybill.supplier);
    if (supplierId < 0 || failedInUnit())
        return false;

    QSqlQuery query(database());
    // The condition on the state stands in the update itself, so it is judged in the moment of
    // writing: an editor's copy loaded while the waybill was still a draft does not overwrite one
    // sent since.
    const bool prepared = query.prepare(
        "update docs set identity = :identity, number = :number, doc_date = :doc_date, "
        "id_doc_type = :id_doc_type, ship_date = :ship_date, id_consignee = :id_consignee, "
        "id_supplier = :id_supplier, srv_state = :srv_state, base = :base, comment = :comment, "
        "xml_version = :xml_version where id = :id and "
        + SentDocuments::changeableRows());
    query.bindValue(":identity", notNull(waybill.identity));
    query.bindValue(":number", notNull(waybill.number));
    // The same form as the insert, so that the versions of a waybill still
    // find each other by date.
    query.bindValue(":doc_date", DbValues::dateText(waybill.date));
    query.bindValue(":id_doc_type", waybill.type);
    query.bindValue(":ship_date", DbValues::dateText(waybill.shipDate));
    query.bindValue(":id_consignee", consigneeId);
    query.bindValue(":id_supplier", supplierId);
    query.bindValue(":srv_state", waybill.status);
    query.bindValue(":base", notNull(waybill.base));
    query.bindValue(":comment", notNull(waybill.comment));
    query.bindValue(":xml_version", int(waybill.xmlVersion));
    query.bindValue(":id", waybill.localId);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return false;
    }
    // Deleted meanwhile (an editor still open on it): its lines would wait
    // under the id for the next new waybill to take it. Or sent meanwhile.
    if (query.numRowsAffected() < 1) {
        const int state = utmState(quint32(waybill.localId));
        if (SentDocuments::isFinal(state))
            qWarning().noquote()
                << QStringLiteral("Накладная с ID %1 уже в УТМ или ждёт отправки (состояние %2), "
                                  "не сохранена")
                       .arg(waybill.localId)
                       .arg(state);
        else
            qWarning().noquote() << QStringLiteral(
                                        "Накладная с ID %1 в базе не найдена, не сохранена")
                                        .arg(waybill.localId);
        return false;
    }
    return true;
}

bool DbWaybillsController::savePositions(const WaybillItem &waybill)
{
    DbProductsController products;
    LineQueries queries(database());
    QStringList kept;
    for (const WaybillPositionItem &position : waybill.positions) {
        int lineId = position.id;
        if (position.id > 0) {
            if (!updatePosition(position, products, queries))
                return false;
        } else {
            lineId = insertLine(position, quint32(waybill.localId), products, queries, true);
            if (lineId < 1)
                return false;
        }
        kept << QString::number(lineId);
    }

    // The lines the record no longer has go, with their marks.
    const QString removed = QString("id_doc = %1 and not (id in (%2))")
                                .arg(QString::number(waybill.localId), kept.join(","));
    // The marks are deleted first, as they are found through the lines that the second statement
    // removes. For a record without lines the list is empty; SQLite takes "in ()" as matching
    // nothing, so all lines of the waybill go.
    QSqlQuery query(database());
    return query.exec(QString("delete from doc_fmarks where id_doc_position in (select id from "
                              "doc_positions where %1)")
                          .arg(removed))
        && query.exec(QString("delete from doc_positions where %1").arg(removed));
}

bool DbWaybillsController::updatePosition(const WaybillPositionItem &position,
                                          DbProductsController &products, LineQueries &queries)
{
    const int productId = products.chosenProduct(position.product, false);
    if (productId == -1 || failedInUnit())
        return false;

    QSqlQuery &query = queries.updateLine;
    bindLine(query, position, productId);
    query.bindValue(":id", position.id);
    if (!queries.updateLinePrepared || !query.exec()) {
        setError(query.lastError().text());
        return false;
    }
    // An empty list means that the record says nothing of the marks, and the stored ones stay. To
    // take out all marks of a line, the list has to hold an empty text.
    return position.marks.isEmpty() || replacePositionMarks(position, queries);
}

bool DbWaybillsController::replacePositionMarks(const WaybillPositionItem &position,
                                                LineQueries &queries)
{
    QSqlQuery query(database());
    // Whether marks can be inserted is checked before the old ones are deleted, so a statement
    // that did not prepare leaves the stored marks in place.
    if (!queries.insertMarkPrepared
        || !query.exec(
            QString("delete from doc_fmarks where id_doc_position = %1").arg(position.id)))
        return false;
    for (const QString &mark : position.marks) {
        // An empty text is no mark: a line whose marks are all taken out
        // holds one, and keeps no row for it.
        if (mark.isEmpty())
            continue;
        if (insertMark(mark, quint32(position.id), queries.insertMark, false) <= 0)
            return false;
    }
    return true;
}

bool DbWaybillsController::deleteWaybill(quint32 id)
{
    return runAsUnit([&] { return deleteRows(id); });
}

bool DbWaybillsController::deleteRows(quint32 id)
{
    // Ids of waybills are given again after the largest one is deleted: no row
    // that named this waybill may stay to be taken for the next one's.
    if (!execReported(QString("delete from doc_fmarks where id_doc_position in (select id from "
                              "doc_positions where id_doc = %1)")
                          .arg(id))
        || !execReported(QString("delete from doc_positions where id_doc = %1").arg(id))
        || !DbWaybillTicketsController().deleteByWaybill(int(id))
        || !DbActsController().deleteActsOfWaybill(int(id)))
        return false;
    // Older versions that named this waybill as their successor count as not replaced again. The
    // row itself goes last, after all that refers to it.
    return execReported(QString("update docs set id_new_doc = null where id_new_doc = %1").arg(id))
        && execReported(QString("delete from docs where id = %1").arg(id));
}

// Stores what a registration brings as one unit, so that no row has the registration id without
// the form B or the processed state. With `queue` the srv_state becomes 0, the state in which
// loadWaybillToSend takes a waybill at once; without it the srv_state stays as it was.
bool DbWaybillsController::recordRegistration(quint32 id, const QString &wbrId,
                                              const QString &formBUrl, bool queue)
{
    return runAsUnit([&] {
        return setWbrId(id, wbrId) && setFormBUrl(id, formBUrl)
            && setUtmState(id, UtmStoredItem::ProcessedInUtm)
            && (!queue || setSrvStateById(id, ServerSyncedItem::DocState(0)));
    });
}

// ---------------------------------------------------------------- setters

void DbWaybillsController::setNewDocId(int oldId, int newId)
{
    setColumn(oldId, "id_new_doc", newId);
}

bool DbWaybillsController::setWbrId(quint32 id, const QString &wbrId)
{
    return setColumn(id, "wbr_id", notNull(wbrId));
}

bool DbWaybillsController::setGuid(quint32 id, const QString &guid)
{
    return setColumn(id, "guid", notNull(guid));
}

bool DbWaybillsController::setXmlVersion(quint32 id, qint8 xmlVersion)
{
    return setColumn(id, "xml_version", int(xmlVersion));
}

bool DbWaybillsController::setConsigneeName(quint32 id, const QString &name)
{
    return setColumn(id, "consignee_name", notNull(name));
}

// Stamps the UTM state anew along with the URL, so the age that loadExpiredUtmUrls measures starts
// again from now; clearFormBUrl comes through here and restarts it too. True says that the
// statement ran, also when no row has the id.
bool DbWaybillsController::setFormBUrl(quint32 id, const QString &url)
{
    DbStatement statement(
        database(),
        "update docs set utm_formb_url = :url, utm_state_date = CURRENT_TIMESTAMP "
        "where id = :id");
    QSqlQuery &query = statement.query();
    query.bindValue(":url", notNull(url));
    query.bindValue(":id", id);
    return query.exec();
}

bool DbWaybillsController::clearFormBUrl(quint32 id)
{
    return setFormBUrl(id, QString(""));
}

// Fills in the form A of lines that have none, over all waybills in one statement, from the stock
// position with the line's current form B. The exists condition repeats the search of the inner
// select for a reason: without it a line whose form B is not in stock would get NULL in place of
// its empty text. Lines with an empty form B are left out, as they could match a position that has
// none either.
bool DbWaybillsController::fillFormARegIds()
{
    QSqlQuery query(database());
    return query.exec(
        "update doc_positions set form_a_reg_id = (select s.form_a_reg_id from store as s where "
        "s.form_b_reg_id = curr_form_b_reg_id) where form_a_reg_id = '' and exists (select id "
        "from store as s where s.form_b_reg_id = curr_form_b_reg_id and curr_form_b_reg_id != "
        "'')");
}
