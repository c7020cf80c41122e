/*
 * Stores acts with their lines and marks in SQLite and picks out the acts due for sending. A new
 * act goes through insertRows, insertPosition and insertMark; an edited one through saveAct, which
 * updates the header, writes the lines and then removes the dropped ones. Both paths run as one
 * unit, so a failure part way undoes the header and the lines together. Loading reads the header
 * first and then the lines, each with its product. The selections of acts to send follow the
 * client of the act's waybill, since an act has no client of its own.
 */
#include "db/dbactscontroller.h"
#include "db/sentdocuments.h"

#include "db/dbactticketscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstatementcache.h"
#include "db/dbvalues.h"
#include "records/docsstompresponse.h"
#include "settings/settings.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Turns the -1 that stands for "no waybill" into a typed null, so that id_doc is stored as NULL.
// The left joins on docs then find no waybill for the act, which is how loadDeferredAct and
// loadUnconfirmedIds recognise a stock act.
QVariant docIdValue(qint32 docLocalId)
{
    return docLocalId == -1 ? QVariant(QVariant::Int) : QVariant(docLocalId);
}

} // namespace

// The table name given here is put into the SQL of the base's getMaxId and setColumn, so it must
// be the real name of the table.
DbActsController::DbActsController(QObject *parent)
    : UtmStoredAndSyncedDbTable("acts", parent)
{
}

// Gives the highest id taken, or the bound from the settings when that is larger, and not a free
// id: insertRows adds the one. With 41 as the largest stored id and a bound of 50 it returns 50,
// and the new act becomes 51.
int DbActsController::nextId()
{
    return int(maxIdOrBound(quint32(DbSettingsController().maxIdActs())));
}

// The numbers are stored as text, so they are cast before max: as text "9" would beat "10", and
// the next number would be 10 again. When no act meets the condition, max gives NULL, toInt makes
// it 0 and the numbering starts at 1. A number that does not begin with digits casts to 0 and does
// not move the series. The condition goes into the SQL as it is and must be built from internal
// values.
int DbActsController::nextNumber(const QString &condition)
{
    QSqlQuery query(database());
    if (query.exec(QString("select max(cast(act_num as integer)) as max_num from acts where %1")
                       .arg(condition))
        && query.next())
        return query.value("max_num").toInt() + 1;
    return 1;
}

// Repeal requests are numbered in a series of their own, so they are left out here and are the
// only ones counted in nextRepealActNumber.
int DbActsController::nextActNumber()
{
    return nextNumber(QString("id_type <> %1").arg(ActItem::RepealRequest));
}

int DbActsController::nextRepealActNumber()
{
    return nextNumber(QString("id_type = %1").arg(ActItem::RepealRequest));
}

// A null guid is looked up as the empty text, which acts without a guid may share, so a caller has
// to rule out an empty key first, as setSrvState does.
int DbActsController::findByGuid(const QString &guid)
{
    DbStatement statement(database(), "select id from acts where guid = :guid");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":guid", notNull(guid));
    return lookupId(query, prepared);
}

// Unlike setGuid this reports nothing when the update fails: the -1 returned is the only sign of
// it. The act must already be stored, as its row is updated and not inserted.
int DbActsController::storeGuid(const ActItem &act)
{
    return setColumn(act.localId, "guid", notNull(act.guid), false) ? act.localId : -1;
}

bool DbActsController::setGuid(int id, const QString &guid)
{
    return setColumn(id, "guid", notNull(guid));
}

bool DbActsController::setRegId(int id, const QString &regId)
{
    return setColumn(id, "reg_id", notNull(regId));
}

bool DbActsController::saveTicketWithRegId(const TicketItem &ticket)
{
    // A ticket kept without its registration id would never be asked for
    // again, and the act would stay without one.
    return runAsUnit([&] {
        // The ticket's egaisObjectLocalId serves as the act's row id here. The registration id is
        // written only after the ticket has been stored, and if that second step fails the ticket
        // is undone too.
        return DbActTicketsController().saveTicket(ticket) > 0
            && setRegId(ticket.egaisObjectLocalId, ticket.regId);
    });
}

// Finds the stored act with the same waybill, address, number and date; of several the one with
// the lowest id is taken. -1 comes back both for no match and for a failed statement, so a caller
// that would act on "not found" should pass `failed` to tell them apart.
int DbActsController::findIncomingAct(const QString &utmUrl, int docId, const QString &actNumber,
                                      const QDate &actDate, bool *failed)
{
    DbStatement statement(database(),
                          "select id from acts where id_doc = :id_doc and utm_url = :utm_url "
                          "and act_num = :act_num and act_date = :act_date order by id limit 1");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_doc", docId);
    query.bindValue(":utm_url", notNull(utmUrl));
    query.bindValue(":act_num", notNull(actNumber));
    // The date is compared as text and has to be written exactly as insertRows writes it: 5 March
    // 2024 is "2024-03-05" in both places.
    query.bindValue(":act_date", actDate.toString("yyyy-MM-dd"));
    return lookupId(query, prepared, failed);
}

// Looks only among requests that have no server id, NULL and 0 counting alike, and whose UTM state
// is one of the three bound below. A draft or a request still waiting to be sent is therefore not
// found.
int DbActsController::findRepealRequest(int docId, const QString &actNumber, const QDate &actDate,
                                        bool *failed)
{
    // A request of a waybill not stored here has no id_doc, and an id of 0
    // or less matches none: such a row says nothing of which waybill it
    // repeals.
    DbStatement statement(database(),
                          "select id from acts where id_type = :id_type and id_doc = :id_doc "
                          "and act_num = :act_num and act_date = :act_date and "
                          "coalesce(srv_id, 0) = 0 and utm_state in (:sent, :processed, :loaded) "
                          "order by id limit 1");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_type", int(ActItem::RepealRequest));
    query.bindValue(":id_doc", docId);
    query.bindValue(":act_num", notNull(actNumber));
    query.bindValue(":act_date", actDate.toString("yyyy-MM-dd"));
    query.bindValue(":sent", int(UtmStoredItem::SentToUtm));
    query.bindValue(":processed", int(UtmStoredItem::ProcessedInUtm));
    query.bindValue(":loaded", int(UtmStoredItem::LoadedFromUtm));
    return lookupId(query, prepared, failed);
}

bool DbActsController::deleteAct(int id)
{
    // Foreign keys are not enforced: the act's lines, marks and tickets go
    // with it here, or they would stay behind and, as act ids are given
    // again, be taken for the next act's.
    return runAsUnit([&] {
        // The marks go first because they are found through the act's positions: once those rows
        // were deleted, the subquery would name none of them. The first statement that fails stops
        // the chain, and the unit restores what was already deleted.
        return execReported(QString("delete from act_fmarks where id_act_position in "
                                    "(select id from act_positions where id_act = %1)")
                                .arg(id))
            && execReported(QString("delete from act_positions where id_act = %1").arg(id))
            && DbActTicketsController().deleteByAct(id)
            && execReported(QString("delete from acts where id = %1").arg(id));
    });
}

bool DbActsController::actsOfWaybill(int docId, QList<int> &ids)
{
    return loadIds(QString("select id from acts where id_doc = %1").arg(docId), ids);
}

bool DbActsController::deleteActsOfWaybill(int docId)
{
    // The outer unit makes the deletion all or nothing. deleteAct opens a unit of its own inside
    // it, so if the third act of three fails, the two already deleted come back as well.
    return runAsUnit([&] {
        QList<int> ids;
        // The ids are read to the end into a list before the first deletion, so no select on acts
        // is still open while its rows are removed.
        if (!actsOfWaybill(docId, ids))
            return false;
        for (const int id : qAsConst(ids)) {
            if (!deleteAct(id))
                return false;
        }
        return true;
    });
}

// Stores an empty draft with today's date and the next number of the ordinary series, and returns
// its id, or -1 when nothing was kept.
int DbActsController::createAct(int typeId)
{
    ActItem act;
    act.actNumber = QString::number(nextActNumber());
    act.actDate = QDate::currentDate();
    act.status = ServerSyncedItem::Draft;
    act.utmState = UtmStoredItem::UtmDraft;
    act.type = typeId;
    return insertAct(act);
}

int DbActsController::insertAct(const ActItem &act)
{
    return int(insertAsUnit([&] { return insertRows(act); }));
}

// Writes the act's row and then its lines. It must run inside a unit, as insertAct runs it: on a
// failure it only returns -1 and relies on the rollback to remove the rows already written.
int DbActsController::insertRows(const ActItem &act)
{
    // The id is worked out inside the unit that also inserts the row, so that both steps stand or
    // fall together.
    const int id = nextId() + 1;
    {
        // The block ends the statement for the act's row before the lines are inserted with
        // statements of their own.
        DbStatement statement(
            database(),
            "insert into acts(id, id_type, id_doc, guid, act_num, act_date, comment, srv_state, "
            "srv_id, srv_obj_ver, utm_url, utm_state, utm_state_date, reg_id_parent) "
            "values(:id, :id_type, :id_doc, :guid, :act_num, :act_date, :comment, :srv_state, "
            ":srv_id, :srv_obj_ver, :utm_url, :utm_state, :utm_state_date, :reg_id_parent)");
        QSqlQuery &query = statement.query();
        const bool prepared = statement.isPrepared();
        query.bindValue(":id", id);
        query.bindValue(":id_type", act.type);
        query.bindValue(":id_doc", docIdValue(act.docLocalId));
        query.bindValue(":guid", notNull(act.guid));
        query.bindValue(":act_num", notNull(act.actNumber));
        query.bindValue(":act_date", act.actDate.toString("yyyy-MM-dd"));
        query.bindValue(":comment", notNull(act.description));
        query.bindValue(":srv_state", act.status);
        query.bindValue(":srv_id", quint64(act.id));
        query.bindValue(":srv_obj_ver", quint64(act.objVersion));
        query.bindValue(":utm_url", notNull(act.utmUrl));
        query.bindValue(":utm_state", act.utmState);
        query.bindValue(":utm_state_date", act.utmStateDate);
        query.bindValue(":reg_id_parent", notNull(act.regIdParent));
        if (!prepared || !query.exec()) {
            setError(query.lastError().text());
            return -1;
        }
    }

    for (const ActPositionItem &position : act.positions) {
        // One line that cannot be stored ends the whole insert, so no act is kept with some of its
        // lines missing.
        if (insertPosition(position, id) <= 0)
            return -1;
    }
    return id;
}

// Binds the values that the insert and the update of a position have in common. The placeholder
// names must be the same in both statements; each caller adds its own :id_act or :id. A new column
// of act_positions has to be added here, in both statements, in PositionColumns and in
// positionFromQuery.
void DbActsController::bindPosition(QSqlQuery &query, const ActPositionItem &position,
                                    int productId)
{
    query.bindValue(":id_product", productId);
    query.bindValue(":identity", notNull(position.identity));
    query.bindValue(":curr_form_b_reg_id", notNull(position.currFormBRegId));
    query.bindValue(":qty", position.quantity);
    query.bindValue(":form_a_qty", position.informA.quantity());
    query.bindValue(":form_a_bottling_date", position.informA.bottlingDate());
    query.bindValue(":form_a_ttn_number", notNull(position.informA.ttnNumber()));
    query.bindValue(":form_a_ttn_date", position.informA.ttnDate());
    query.bindValue(":form_a_egais_fix_number", notNull(position.informA.egaisFixNumber()));
    query.bindValue(":form_a_egais_fix_date", position.informA.egaisFixDate());
}

// Stores one line with its marks and returns the line's id, or -1. With `chosen` set, as
// savePositions passes it, the product comes from chosenProduct; otherwise findOrInsertProduct
// looks for it by the record and may add it. The caller must already have stored the act and
// opened a unit.
int DbActsController::insertPosition(const ActPositionItem &position, int actId, bool chosen)
{
    // A line pointing at no product would be unreadable; the products
    // controller has reported why it could not give one. It goes on after
    // some failures of its own (a producer's address): the act must not.
    DbProductsController products;
    const int productId = chosen ? products.chosenProduct(position.product, true)
                                 : products.findOrInsertProduct(position.product);
    // A usable product id is not enough: the products controller may have reported a failure on
    // the way and still returned one, which only failedInUnit shows.
    if (productId <= 0 || failedInUnit())
        return -1;

    int positionId = -1;
    {
        DbStatement statement(
            database(),
            "insert into act_positions(id_act, id_product, identity, curr_form_b_reg_id, qty, "
            "form_a_qty, form_a_bottling_date, form_a_ttn_number, form_a_ttn_date, "
            "form_a_egais_fix_number, form_a_egais_fix_date) values (:id_act, :id_product, "
            ":identity, :curr_form_b_reg_id, :qty, :form_a_qty, :form_a_bottling_date, "
            ":form_a_ttn_number, :form_a_ttn_date, :form_a_egais_fix_number, "
            ":form_a_egais_fix_date)");
        QSqlQuery &query = statement.query();
        const bool prepared = statement.isPrepared();
        query.bindValue(":id_act", actId);
        bindPosition(query, position, productId);
        if (!prepared || !query.exec()) {
            setError(query.lastError().text());
            return -1;
        }
        // The id is taken before any mark is inserted, because SQLite keeps the last inserted row
        // id per connection and each mark would replace it.
        positionId = query.lastInsertId().toInt();
    }

    for (const QString &mark : position.marks) {
        if (insertMark(mark, positionId) <= 0)
            return -1;
    }
    return positionId;
}

int DbActsController::insertMark(const QString &fmark, int positionId)
{
    DbStatement statement(
        database(),
        "insert into act_fmarks(id_act_position, fmark) values(:id_act_position, :fmark)");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_act_position", positionId);
    query.bindValue(":fmark", notNull(fmark));
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return query.lastInsertId().toInt();
}

// The header goes first because it decides whether the act may be changed at all: when
// updateActHeader refuses, no line is touched.
bool DbActsController::saveAct(const ActItem &act)
{
    return runAsUnit([&] { return updateActHeader(act) && savePositions(act); });
}

// Updates the act's row only while it may still be changed. The condition from changeableRows is
// part of the update itself, so no other write can slip in between the check and the change.
bool DbActsController::updateActHeader(const ActItem &act)
{
    QSqlQuery query(database());
    const bool prepared = query.prepare(
        "update acts set id_type = :id_type, id_doc = :id_doc, guid = :guid, act_num  = "
        ":act_num, act_date = :act_date, comment = :comment, srv_state = :srv_state, "
        "reg_id_parent = :reg_id_parent where id = :id and "
        + SentDocuments::changeableRows());
    query.bindValue(":id_type", act.type);
    query.bindValue(":id_doc", docIdValue(act.docLocalId));
    query.bindValue(":guid", notNull(act.guid));
    query.bindValue(":act_num", notNull(act.actNumber));
    query.bindValue(":act_date", act.actDate);
    query.bindValue(":comment", notNull(act.description));
    query.bindValue(":srv_state", act.status);
    query.bindValue(":reg_id_parent", notNull(act.regIdParent));
    query.bindValue(":id", act.localId);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return false;
    }
    // Deleted meanwhile (an editor still open on it): its lines would wait
    // under the id for the next new act to take it. Or sent meanwhile.
    if (query.numRowsAffected() < 1) {
        // SQLite counts a matched row as affected even when its values stay the same, so saving an
        // unchanged act does not end up here. The state is read only to choose between the two log
        // messages. The refusal is logged and not passed to setError; the caller learns of it from
        // the false.
        const int state = utmState(quint32(act.localId));
        if (SentDocuments::isFinal(state))
            qWarning().noquote() << QStringLiteral("Акт с ID %1 уже в УТМ или ждёт отправки "
                                                   "(состояние %2), не сохранён")
                                        .arg(act.localId)
                                        .arg(state);
        else
            qWarning().noquote()
                << QStringLiteral("Акт с ID %1 в базе не найден, не сохранён").arg(act.localId);
        return false;
    }
    return true;
}

bool DbActsController::savePositions(const ActItem &act)
{
    // The first failure ends the save: the caller undoes it all.
    QStringList kept;
    for (const ActPositionItem &position : act.positions) {
        // A line without a positive id has not been stored yet. The id it gets must go into the
        // kept list, or the deletion below would remove it again at once.
        if (position.id <= 0) {
            const int id = insertPosition(position, act.localId, true);
            if (id <= 0)
                return false;
            kept << QString::number(id);
        } else {
            if (!updatePosition(position))
                return false;
            kept << QString::number(position.id);
        }
    }

    // The positions dropped from the act go, with their marks.
    const QString dropped
        = QString("id_act = %1 and not (id in (%2))").arg(act.localId).arg(kept.join(","));
    // With no lines in the act the condition ends in "in ()", which SQLite accepts as an empty
    // list: no id is in it, so all lines of the act are removed.
    QSqlQuery query(database());
    return query.exec(QString("delete from act_fmarks where id_act_position in "
                              "(select id from act_positions where %1)")
                          .arg(dropped))
        && query.exec(QString("delete from act_positions where %1").arg(dropped));
}

// Rewrites a stored line in place, so its id stays the same and its marks keep pointing at it.
bool DbActsController::updatePosition(const ActPositionItem &position)
{
    const int productId = DbProductsController().chosenProduct(position.product, false);
    if (productId <= 0 || failedInUnit())
        return false;

    {
        DbStatement statement(
            database(),
            "update act_positions set id_product = :id_product, identity = :identity, "
            "curr_form_b_reg_id = :curr_form_b_reg_id, qty = :qty, form_a_qty = :form_a_qty, "
            "form_a_bottling_date = :form_a_bottling_date, form_a_ttn_number = "
            ":form_a_ttn_number, form_a_ttn_date = :form_a_ttn_date, form_a_egais_fix_number = "
            ":form_a_egais_fix_number, form_a_egais_fix_date = :form_a_egais_fix_date where id "
            "= :id");
        QSqlQuery &query = statement.query();
        const bool prepared = statement.isPrepared();
        bindPosition(query, position, productId);
        query.bindValue(":id", position.id);
        if (!prepared || !query.exec()) {
            setError(query.lastError().text());
            return false;
        }
    }

    // An empty list leaves the stored marks: the editor sends a position
    // without them when they were not touched.
    if (position.marks.isEmpty())
        return true;
    return replacePositionMarks(position);
}

// Deletes the stored marks and inserts the given ones. Between the two the line has no marks, so
// this belongs inside the unit that saveAct opens: after a failure the rollback brings the old
// marks back.
bool DbActsController::replacePositionMarks(const ActPositionItem &position)
{
    QSqlQuery query(database());
    if (!query.exec(QString("delete from act_fmarks where id_act_position = %1").arg(position.id)))
        return false;
    // Prepared once and run for each mark, with only the bound values changing from one run to the
    // next.
    if (!query.prepare(
            "insert into act_fmarks(id_act_position, fmark) values(:id_act_position, :fmark)"))
        return false;
    for (const QString &mark : position.marks) {
        query.bindValue(":id_act_position", position.id);
        query.bindValue(":fmark", notNull(mark));
        if (!query.exec())
            return false;
    }
    return true;
}

// Builds a line from the row the query stands on; the caller must have moved it to a row and
// selected PositionColumns. The product and the marks are loaded with queries of their own, so the
// caller's query keeps its place and can go on to the next row.
ActPositionItem DbActsController::positionFromQuery(const QSqlQuery &query)
{
    ActPositionItem position;
    position.id = query.value("id").toInt();
    position.product = DbProductsController().loadProduct(query.value("id_product").toInt());
    position.identity = DbValues::text(query.value("identity"));
    position.currFormBRegId = DbValues::text(query.value("curr_form_b_reg_id"));
    // Read as 64 bits and then narrowed, because an unsigned quantity such as 3000000000 fits
    // quint32 but not a signed int.
    position.quantity = quint32(query.value("qty").toLongLong());

    InformAItem informA;
    informA.setQuantity(quint32(query.value("form_a_qty").toLongLong()));
    informA.setBottlingDate(query.value("form_a_bottling_date").toDate());
    informA.setTtnNumber(DbValues::text(query.value("form_a_ttn_number")));
    informA.setTtnDate(query.value("form_a_ttn_date").toDate());
    informA.setEgaisFixNumber(DbValues::text(query.value("form_a_egais_fix_number")));
    informA.setEgaisFixDate(query.value("form_a_egais_fix_date").toDate());
    position.informA = informA;

    position.marks = loadPositionMarks(position.id);
    return position;
}

namespace {

// Shared by loadAct and loadPosition. Values are read by name in positionFromQuery, and a column
// missing here would give an invalid value, read as 0 or as empty, without the query failing.
const char *const PositionColumns
    = "id, id_product, identity, curr_form_b_reg_id, qty, form_a_qty, form_a_bottling_date, "
      "form_a_ttn_number, form_a_ttn_date, form_a_egais_fix_number, form_a_egais_fix_date";

} // namespace

// Loads an act with its lines and their marks. An id of -1, which the look-ups and inserts return
// for "none", gives a default act without asking the database.
ActItem DbActsController::loadAct(int id)
{
    ActItem act;
    if (id == -1)
        return act;

    {
        // The left join adds the waybill's wbr_id but keeps an act that has no waybill; an inner
        // join would make such an act look missing.
        DbStatement statement(
            database(),
            "select a.id, a.id_type, a.id_doc, a.guid, a.act_num, a.act_date, a.comment, "
            "a.srv_state, a.srv_state_date, a.srv_id, a.srv_obj_ver, a.utm_url, a.utm_state, "
            "a.utm_state_date, d.wbr_id wbreg_id, a.reg_id, a.reg_id_parent from acts as a "
            "left join docs as d on d.id = a.id_doc where a.id = :id");
        QSqlQuery &query = statement.query();
        const bool prepared = statement.isPrepared();
        query.bindValue(":id", id);
        if (prepared && query.exec() && query.next()) {
            act.localId = id;
            act.type = query.value("id_type").toInt();
            act.guid = DbValues::text(query.value("guid"));
            act.docLocalId = query.value("id_doc").toInt();
            act.actNumber = DbValues::text(query.value("act_num"));
            act.actDate = query.value("act_date").toDate();
            act.description = DbValues::text(query.value("comment"));
            act.status = query.value("srv_state").toInt();
            act.stateDate = query.value("srv_state_date").toDateTime();
            act.id = qint64(query.value("srv_id").toULongLong());
            act.objVersion = qint64(query.value("srv_obj_ver").toULongLong());
            act.utmUrl = DbValues::text(query.value("utm_url"));
            act.utmState = query.value("utm_state").toInt();
            act.utmStateDate = DbValues::stampToDateTime(query.value("utm_state_date"));
            // A NULL leaves the field as a new ActItem has it. For wbreg_id that is also the case
            // of an act without a waybill.
            if (!query.value("wbreg_id").isNull())
                act.wbrId = DbValues::text(query.value("wbreg_id"));
            if (!query.value("reg_id").isNull())
                act.regId = DbValues::text(query.value("reg_id"));
            if (!query.value("reg_id_parent").isNull())
                act.regIdParent = DbValues::text(query.value("reg_id_parent"));
        } else {
            setError(query.lastError().text());
        }
    }

    QList<ActPositionItem> positions;
    QSqlQuery query(database());
    // Lines come in the order of their ids, so repeated loads show them in the same order.
    if (query.exec(QString("select %1 from act_positions where id_act = %2 order by id")
                       .arg(PositionColumns)
                       .arg(id))) {
        while (query.next())
            positions << positionFromQuery(query);
    }
    act.positions = positions;
    return act;
}

// Loads one line by its own id. A line that does not exist and a failed query both give a default
// item, so a caller should check its id.
ActPositionItem DbActsController::loadPosition(int positionId)
{
    QSqlQuery query(database());
    if (query.exec(QString("select %1 from act_positions where id = %2")
                       .arg(PositionColumns)
                       .arg(positionId))
        && query.next())
        return positionFromQuery(query);
    return ActPositionItem();
}

// An empty list means either that the line has no marks or that they could not be read. The select
// asks for no order, so callers should not rely on one.
QStringList DbActsController::loadPositionMarks(int positionId)
{
    QStringList marks;
    QSqlQuery query(database());
    if (!query.exec(
            QString("select fmark from act_fmarks where id_act_position = %1").arg(positionId)))
        return marks;
    while (query.next())
        marks << query.value(0).toString();
    return marks;
}

// The ids are narrowed to 8 bits for the keys, so act types must stay within 0 to 255: an id of
// 256 would become key 0. The map itself keeps its entries sorted by id.
QMap<quint8, QString> DbActsController::loadActTypes()
{
    QMap<quint8, QString> types;
    QSqlQuery query(database());
    if (!query.exec("select id, name from act_types order by id"))
        return types;
    while (query.next())
        types.insert(quint8(query.value("id").toUInt()), query.value("name").toString());
    return types;
}

// Picks the unsent act with the lowest id, so acts go out in the order of their ids. With 8 and 11
// waiting it gives 8, and gives it again on the next call until its utm_state changes. False means
// that nothing waits or that the select failed; only the failure is reported, and `act` is left as
// it was in both cases.
bool DbActsController::loadDeferredAct(ActItem &act)
{
    // Acts carry no client of their own: an act on a waybill belongs to the
    // waybill's client; a stock act (no waybill) to whoever runs the stock.
    int id = -1;
    {
        QSqlQuery query(database());
        if (!query.exec(QString("select a.id from acts as a left join docs as d on d.id = "
                                "a.id_doc where a.utm_state = %1 and (d.id is null or "
                                "d.id_client = %2) order by a.id limit 1")
                            .arg(UtmStoredItem::NotSent)
                            .arg(Settings::clientId()))) {
            setError(query.lastError().text());
            return false;
        }
        if (!query.next())
            return false;
        id = query.value(0).toInt();
    }
    // The full load starts once the block above has closed the select that found the id.
    act = loadAct(id);
    return true;
}

// The alias is handed to unconfirmedRows because acts and docs are joined here and share column
// names such as srv_state.
bool DbActsController::loadUnconfirmedIds(QList<int> &ids)
{
    // Of the current client as the deferred acts are.
    return loadIds(QString("select a.id from acts as a left join docs as d on d.id = a.id_doc "
                           "where %1 and (d.id is null or d.id_client = %2) order by a.id")
                       .arg(SentDocuments::unconfirmedRows(QStringLiteral("a")))
                       .arg(Settings::clientId()),
                   ids);
}

// Finds the next act to send to the server and fills in what is read for it. An act is due at once
// in srv_state 0, and in 3 or 4 only after more than ResendAfterSecs seconds in that state. Its
// waybill must be in state 1 and belong to the current client, so a stock act is not chosen here.
// Fields not read below keep what the caller's object held, so pass a fresh one.
bool DbActsController::loadActToSend(ActItem &act)
{
    qint64 docServerId = 0;
    {
        // "cross join" is SQLite's inner join that keeps the acts as the outer
        // loop: the acts waiting for the server are few, while state 1 is
        // that of nearly every waybill, so starting from the waybills would
        // read them all.
        QSqlQuery query(database());
        // Both times are turned into seconds and subtracted: a state set at 12:00:00 gives 300 at
        // 12:05:00. "now" is taken in local time, so srv_state_date must be stored in local time
        // too. A NULL date makes the comparison NULL, and the act is not resent. QString::arg
        // replaces only a percent sign followed by a number, so the '%s' of strftime stays as it
        // is.
        if (!query.exec(
                QString("select a.id, a.id_type, a.id_doc, a.guid, a.act_num, a.act_date, "
                        "a.comment, a.srv_state, a.srv_state_date, d.wbr_id, d.srv_id as "
                        "doc_srv_id, a.reg_id, a.reg_id_parent from acts as a cross join docs as "
                        "d on d.id = a.id_doc where d.id_client = %1 and d.srv_state = 1 and "
                        "(a.srv_state = 0   or (a.srv_state in (3,4) and (strftime('%s', "
                        "datetime('now', 'localtime')) - strftime('%s', "
                        "datetime(a.srv_state_date)) > %2))) order by a.id limit 1")
                    .arg(Settings::clientId())
                    .arg(ResendAfterSecs))) {
            setError(query.lastError().text());
            return false;
        }
        // No act being due is the ordinary case and returns false without a report.
        if (!query.next())
            return false;
        act.localId = query.value("id").toInt();
        act.type = query.value("id_type").toInt();
        act.guid = DbValues::text(query.value("guid"));
        act.docLocalId = query.value("id_doc").toInt();
        act.actNumber = DbValues::text(query.value("act_num"));
        act.actDate = query.value("act_date").toDate();
        act.description = DbValues::text(query.value("comment"));
        act.wbrId = DbValues::text(query.value("wbr_id"));
        act.regId = DbValues::text(query.value("reg_id"));
        act.regIdParent = DbValues::text(query.value("reg_id_parent"));
        // The waybill's server id is 64-bit; it comes with the join rather
        // than through a load of the whole waybill.
        docServerId = qint64(query.value("doc_srv_id").toULongLong());
    }

    QSqlQuery query(database());
    // A shorter list of columns than PositionColumns: the form A data and the marks are not loaded
    // for sending, so a position built here must not be saved back as a complete one.
    if (!query.exec(QString("select id, id_product, identity, curr_form_b_reg_id, qty from "
                            "act_positions where id_act = %1 order by id")
                        .arg(act.localId)))
        return false;
    QList<ActPositionItem> positions;
    while (query.next()) {
        ActPositionItem position;
        position.id = query.value("id").toInt();
        position.product = DbProductsController().loadProduct(query.value("id_product").toInt());
        position.identity = DbValues::text(query.value("identity"));
        position.currFormBRegId = DbValues::text(query.value("curr_form_b_reg_id"));
        position.quantity = quint32(query.value("qty").toLongLong());
        positions << position;
    }
    act.positions = positions;
    // docId holds the waybill's id on the server, while docLocalId, set above, is its row in docs;
    // the two must not be exchanged.
    act.docId = docServerId;
    return true;
}

// Fills only the local id, address and state time of each act of the waybill. False covers both a
// failed query and a waybill without acts; the list is empty in either case.
bool DbActsController::loadActUrls(QList<ActItem> &acts, int docId)
{
    acts.clear();
    QSqlQuery query(database());
    if (!query.exec(
            QString("select id, utm_url, utm_state_date from acts where id_doc = %1 order by id")
                .arg(docId)))
        return false;
    while (query.next()) {
        ActItem act;
        act.localId = query.value("id").toInt();
        act.utmUrl = DbValues::text(query.value("utm_url"));
        act.utmStateDate = DbValues::stampToDateTime(query.value("utm_state_date"));
        acts << act;
    }
    return !acts.isEmpty();
}

// Applies the server's answer to the act whose guid it carries.
bool DbActsController::setSrvState(const DocsStompResponse &response)
{
    // A local GUID of another form has no key; the empty key would find the
    // first act without a GUID, which the answer does not name.
    const QString key = response.guidKey();
    // -1 stands for "no such act", the same value findByGuid returns when it finds none, so an
    // unusable key and an unknown guid take the same path.
    return setSrvStateOfFound(response, key.isEmpty() ? -1 : findByGuid(key));
}

// The base is named in the call because this method has the same name; without it the method would
// call itself without end.
bool DbActsController::setSrvStateById(quint32 id, ServerSyncedItem::DocState state)
{
    return SyncedDbTableController::setSrvStateById(id, state);
}
