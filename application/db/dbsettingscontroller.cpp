/*
 * Keeps named values as text rows of the settings table and turns them back into numbers, texts
 * and date-times. The typed accessors go through get or set, which turn a parameter into its row
 * key and hand over to namedValue or setNamedValue, where the SQL runs on statements kept by
 * DbStatement. Callers with row names of their own use those two and removeNamed directly. Nothing
 * is cached here: each read asks the database, so a value written through another connection is
 * seen once it is committed.
 */
#include "db/dbsettingscontroller.h"

#include "db/dbstatementcache.h"
#include "errors/commonerror.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

// Row keys by parameter, in the order of the enumeration.
const char *const ParameterNames[] = {
    "METADATA_VERSION",
    "LAST_UTM_ITEMS_COUNT",
    "LAST_QUERY_RESTS",
    "LAST_QUERY_RESTS_DATE",
    "LAST_QUERY_RESTS_SHOP",
    "LAST_QUERY_RESTS_SHOP_DATE",
    "MAX_ID_WAYBILLS",
    "MAX_ID_WAYBILL_TICKETS",
    "MAX_ID_ACTS",
    "MAX_ID_ACT_TICKETS",
    "MAX_ID_BILLS",
    "RESTS_SRV_STATE",
    "RESTS_SRV_STATE_DATE",
    "LAST_QUERY_INCOMPLETE_PERSONS_DATE",
    "LAST_SCHEDULED_STORE_UPDATE",
    "RESTS_SHOP_SRV_STATE",
    "RESTS_SHOP_SRV_STATE_DATE",
    "LAST_QUERY_ALL_RESTS_REQUEST",
    "STORE_STATE",
    "INFO_VERSION",
    "LAST_QUERY_EANS_DATE",
    "LAST_QUERY_INCOMPLETE_PRODUCTS_DATE",
    "STORE_STATE_DATE",
};
// The check below compares counts, not order: two swapped names would still compile, and each
// parameter would then read and write the other's row. It names the last enumerator, so a
// parameter added at the end has to take its place there and add its name at the same position
// above.
const int ParameterCount = int(sizeof(ParameterNames) / sizeof(ParameterNames[0]));
static_assert(sizeof(ParameterNames) / sizeof(ParameterNames[0])
                  == DbSettingsController::STORE_STATE_DATE + 1,
              "every parameter has a name");

// The stored form must be one the readers can parse: getDateTime expects the same ISO format, and
// the numeric getters parse decimal digits. A time of 14:07:09.250 is kept as 14:07:09, so a
// date-time read back can be earlier than the one written by less than a second.
QString textForm(const QVariant &value)
{
    if (value.userType() == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODate);
    return value.toString();
}

} // namespace

DbSettingsController::DbSettingsController(QObject *parent)
    : AbstractDbController(QString(), parent)
{
}

QString DbSettingsController::failureText(const QSqlQuery &query)
{
    // Never null, so that a caller can tell it from no failure.
    const QString text = query.lastError().text();
    // Callers test isNull, not isEmpty: a driver that fails without giving a text must still count
    // as a failure, and an empty but non-null string does that.
    return text.isNull() ? QStringLiteral("") : text;
}

QString DbSettingsController::parameterName(Parameter parameter)
{
    const int index = int(parameter);
    // The enumeration has a fixed int type, so a cast number such as -1 or 500 is a legal
    // Parameter value and would index outside the array.
    if (index < 0 || index >= ParameterCount)
        return QString();
    return QString::fromLatin1(ParameterNames[index]);
}

// The flag is only ever raised, never lowered: the caller sets it to false beforehand, and can
// pass one flag through several reads to learn whether any statement failed.
QVariant DbSettingsController::get(Parameter parameter, bool *failed)
{
    const QString name = parameterName(parameter);
    if (name.isEmpty()) {
        CommonError::raise(0, QString("Параметр %1 не задан").arg(int(parameter)), __FILE__,
                           __LINE__);
        return QVariant();
    }
    QString failure;
    const QVariant value = namedValue(name, &failure);
    // Silent otherwise: at the start a new file has no settings table yet,
    // and its version reads as none.
    if (!failure.isNull() && failed) {
        *failed = true;
        setError(failure);
    }
    return value;
}

// An invalid variant means either no row or a failed statement; only a non-null text in failure
// tells the two apart. The value is taken out before the statement goes out of scope, because its
// destructor finishes the query and ends the read.
QVariant DbSettingsController::namedValue(const QString &name, QString *failure)
{
    DbStatement statement(database(), "select param_value from settings where param_name = :name");
    QSqlQuery &query = statement.query();
    query.bindValue(":name", name);
    if (!statement.isPrepared() || !query.exec()) {
        if (failure)
            *failure = failureText(query);
        return QVariant();
    }
    if (query.next())
        return query.value(0);
    return QVariant();
}

bool DbSettingsController::set(Parameter parameter, const QVariant &value)
{
    const QString name = parameterName(parameter);
    if (name.isEmpty()) {
        CommonError::raise(0, QString("Параметр %1 не задан").arg(int(parameter)), __FILE__,
                           __LINE__);
        return false;
    }
    return setNamedValue(name, value);
}

bool DbSettingsController::setNamedValue(const QString &name, const QVariant &value,
                                         QString *failure)
{
    const QString text = textForm(value);

    // Each statement is atomic on its own, so that writers on other
    // connections can never leave two rows of one name: update the row, else
    // add it unless another writer just did, and then update that one.
    DbStatement updateStatement(
        database(), "update settings set param_value = :value where param_name = :name");
    QSqlQuery &update = updateStatement.query();
    update.bindValue(":value", text);
    update.bindValue(":name", name);
    if (!update.exec()) {
        if (failure)
            *failure = failureText(update);
        return false;
    }
    // SQLite counts the rows matched, even if the value stays the same, so zero here means that no
    // row has this name.
    if (update.numRowsAffected() > 0)
        return true;

    DbStatement insertStatement(
        database(),
        "insert into settings(param_name, param_value) select :name, :value "
        "where not exists (select 1 from settings where param_name = :name2)");
    QSqlQuery &insert = insertStatement.query();
    insert.bindValue(":name", name);
    insert.bindValue(":value", text);
    insert.bindValue(":name2", name);
    if (!insert.exec()) {
        if (failure)
            *failure = failureText(insert);
        return false;
    }
    // Zero rows added means that a row appeared after the first update: this call updated 0 rows,
    // another connection inserted the name, and the condition then held back a second row.
    if (insert.numRowsAffected() > 0)
        return true;
    // The values bound above are still in place, so the same statement runs again and now finds
    // the other writer's row. The later write wins.
    if (update.exec())
        return true;
    if (failure)
        *failure = failureText(update);
    return false;
}

// Deleting a name that has no row also succeeds, so true means that no such row is left, not that
// one was there.
bool DbSettingsController::removeNamed(const QString &name, QString *failure)
{
    DbStatement statement(database(), "delete from settings where param_name = :name");
    QSqlQuery &query = statement.query();
    query.bindValue(":name", name);
    if (statement.isPrepared() && query.exec())
        return true;
    if (failure)
        *failure = failureText(query);
    return false;
}

// A missing row, a failed read and unparsable text all give an invalid date-time; callers check
// isValid before comparing or calculating with it.
QDateTime DbSettingsController::getDateTime(Parameter parameter)
{
    return QDateTime::fromString(get(parameter).toString(), Qt::ISODate);
}

qint16 DbSettingsController::metadataVersion()
{
    // Text that is no number reads as 0, the same as a missing row, so 0 cannot serve as a
    // distinct stored version.
    return qint16(get(METADATA_VERSION).toInt());
}

bool DbSettingsController::setMetadataVersion(qint16 version)
{
    return set(METADATA_VERSION, int(version));
}

int DbSettingsController::lastUtmItemsCount()
{
    return get(LAST_UTM_ITEMS_COUNT).toInt();
}

bool DbSettingsController::setLastUtmItemsCount(int count)
{
    return set(LAST_UTM_ITEMS_COUNT, count);
}

// Without the flag, an empty reply id may also come from a failed read, which then stays
// unreported.
QString DbSettingsController::lastQueryRests(bool *failed)
{
    return get(LAST_QUERY_RESTS, failed).toString();
}

bool DbSettingsController::setLastQueryRests(const QString &replyId)
{
    return set(LAST_QUERY_RESTS, replyId);
}

QDateTime DbSettingsController::lastQueryRestsDate()
{
    return getDateTime(LAST_QUERY_RESTS_DATE);
}

bool DbSettingsController::setLastQueryRestsDate(const QDateTime &date)
{
    return set(LAST_QUERY_RESTS_DATE, date);
}

QString DbSettingsController::lastQueryRestsShop(bool *failed)
{
    return get(LAST_QUERY_RESTS_SHOP, failed).toString();
}

bool DbSettingsController::setLastQueryRestsShop(const QString &replyId)
{
    return set(LAST_QUERY_RESTS_SHOP, replyId);
}

QDateTime DbSettingsController::lastQueryRestsShopDate()
{
    return getDateTime(LAST_QUERY_RESTS_SHOP_DATE);
}

bool DbSettingsController::setLastQueryRestsShopDate(const QDateTime &date)
{
    return set(LAST_QUERY_RESTS_SHOP_DATE, date);
}

int DbSettingsController::maxIdWaybills()
{
    return get(MAX_ID_WAYBILLS).toInt();
}

int DbSettingsController::maxIdWaybillTickets()
{
    return get(MAX_ID_WAYBILL_TICKETS).toInt();
}

int DbSettingsController::maxIdActs()
{
    return get(MAX_ID_ACTS).toInt();
}

int DbSettingsController::maxIdActTickets()
{
    return get(MAX_ID_ACT_TICKETS).toInt();
}

quint32 DbSettingsController::maxIdBills()
{
    // Read as unsigned to match the setter: an id of 3000000000 fits quint32 but exceeds the int
    // limit of 2147483647.
    return get(MAX_ID_BILLS).toUInt();
}

bool DbSettingsController::setMaxIdBills(quint32 id)
{
    return set(MAX_ID_BILLS, id);
}

quint8 DbSettingsController::restsSrvState()
{
    // Only the low eight bits survive: the setter cannot write more than 255, but a row holding
    // 300 would read as 44.
    return quint8(get(RESTS_SRV_STATE).toUInt());
}

bool DbSettingsController::setRestsSrvState(quint8 state)
{
    return set(RESTS_SRV_STATE, int(state));
}

bool DbSettingsController::setRestsSrvStateDate(const QDateTime &date)
{
    return set(RESTS_SRV_STATE_DATE, date);
}

quint8 DbSettingsController::restsShopSrvState()
{
    return quint8(get(RESTS_SHOP_SRV_STATE).toUInt());
}

bool DbSettingsController::setRestsShopSrvState(quint8 state)
{
    return set(RESTS_SHOP_SRV_STATE, int(state));
}

bool DbSettingsController::setRestsShopSrvStateDate(const QDateTime &date)
{
    return set(RESTS_SHOP_SRV_STATE_DATE, date);
}

QDateTime DbSettingsController::lastQueryIncompletePersonsDate()
{
    return getDateTime(LAST_QUERY_INCOMPLETE_PERSONS_DATE);
}

bool DbSettingsController::setLastQueryIncompletePersonsDate(const QDateTime &date)
{
    return set(LAST_QUERY_INCOMPLETE_PERSONS_DATE, date);
}

QDateTime DbSettingsController::lastScheduledStoreUpdate()
{
    return getDateTime(LAST_SCHEDULED_STORE_UPDATE);
}

bool DbSettingsController::setLastScheduledStoreUpdate(const QDateTime &date)
{
    return set(LAST_SCHEDULED_STORE_UPDATE, date);
}

QDateTime DbSettingsController::lastQueryAllRestsRequest()
{
    return getDateTime(LAST_QUERY_ALL_RESTS_REQUEST);
}

bool DbSettingsController::setLastQueryAllRestsRequest(const QDateTime &date)
{
    return set(LAST_QUERY_ALL_RESTS_REQUEST, date);
}

int DbSettingsController::storeState(bool *failed)
{
    return get(STORE_STATE, failed).toInt();
}

// The state and its date are separate rows written by separate calls, so one can be stored and the
// other fail. A caller that needs both or neither encloses the two calls in a DbSavepoint on the
// same connection.
bool DbSettingsController::setStoreState(int state)
{
    return set(STORE_STATE, state);
}

int DbSettingsController::infoVersion()
{
    return get(INFO_VERSION).toInt();
}

bool DbSettingsController::setInfoVersion(int version)
{
    return set(INFO_VERSION, version);
}

QDateTime DbSettingsController::lastQueryEansDate()
{
    return getDateTime(LAST_QUERY_EANS_DATE);
}

bool DbSettingsController::setLastQueryEansDate(const QDateTime &date)
{
    return set(LAST_QUERY_EANS_DATE, date);
}

QDateTime DbSettingsController::lastQueryIncompleteProductsDate()
{
    return getDateTime(LAST_QUERY_INCOMPLETE_PRODUCTS_DATE);
}

bool DbSettingsController::setLastQueryIncompleteProductsDate(const QDateTime &date)
{
    return set(LAST_QUERY_INCOMPLETE_PRODUCTS_DATE, date);
}

// This reads the date row alone and says nothing about whether a state is stored.
QDateTime DbSettingsController::storeStateDate()
{
    return getDateTime(STORE_STATE_DATE);
}

bool DbSettingsController::setStoreStateDate(const QDateTime &date)
{
    return set(STORE_STATE_DATE, date);
}
