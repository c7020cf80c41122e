#ifndef DBSETTINGSCONTROLLER_H
#define DBSETTINGSCONTROLLER_H

#include "db/abstractdbcontroller.h"

#include <QDateTime>
#include <QVariant>

class QSqlQuery;

// The key/value table "settings": values about the program's exchange state
// that live with the data they describe. One row per parameter name, the
// value as text; a parameter without a row reads as 0, the empty text or an
// invalid date-time.
class DbSettingsController : public AbstractDbController
{
    Q_OBJECT

public:
    // A fixed type: a number read from elsewhere may name no parameter.
    enum Parameter : int {
        METADATA_VERSION,
        LAST_UTM_ITEMS_COUNT,
        LAST_QUERY_RESTS,
        LAST_QUERY_RESTS_DATE,
        LAST_QUERY_RESTS_SHOP,
        LAST_QUERY_RESTS_SHOP_DATE,
        MAX_ID_WAYBILLS,
        MAX_ID_WAYBILL_TICKETS,
        MAX_ID_ACTS,
        MAX_ID_ACT_TICKETS,
        MAX_ID_BILLS,
        RESTS_SRV_STATE,
        RESTS_SRV_STATE_DATE,
        LAST_QUERY_INCOMPLETE_PERSONS_DATE,
        LAST_SCHEDULED_STORE_UPDATE,
        RESTS_SHOP_SRV_STATE,
        RESTS_SHOP_SRV_STATE_DATE,
        LAST_QUERY_ALL_RESTS_REQUEST,
        STORE_STATE,
        INFO_VERSION,
        LAST_QUERY_EANS_DATE,
        LAST_QUERY_INCOMPLETE_PRODUCTS_DATE,
        STORE_STATE_DATE
    };

    explicit DbSettingsController(QObject *parent = nullptr);

    // The row key of a parameter; empty for a value outside the enumeration.
    static QString parameterName(Parameter parameter);

    // The stored value, or an invalid variant when there is no row or the
    // statement fails. Given `failed`, a failed statement is reported and
    // sets it: a caller that decides on the value must not take a failure
    // for a missing one.
    QVariant get(Parameter parameter, bool *failed = nullptr);
    // Stores the value's text form (date-times as ISO 8601 without
    // milliseconds); true when the statement ran.
    bool set(Parameter parameter, const QVariant &value);
    // The same for a row named by the caller, for values kept per document
    // (not one of the parameters above); removeNamed deletes the row. Each
    // write is committed when it returns. A failure is not reported here:
    // its text (never null) goes to `failure`, for the caller to tell.
    QVariant namedValue(const QString &name, QString *failure = nullptr);
    bool setNamedValue(const QString &name, const QVariant &value, QString *failure = nullptr);
    bool removeNamed(const QString &name, QString *failure = nullptr);

    qint16 metadataVersion();
    bool setMetadataVersion(qint16 version);
    int lastUtmItemsCount();
    bool setLastUtmItemsCount(int count);
    QString lastQueryRests(bool *failed = nullptr);
    bool setLastQueryRests(const QString &replyId);
    QDateTime lastQueryRestsDate();
    bool setLastQueryRestsDate(const QDateTime &date);
    QString lastQueryRestsShop(bool *failed = nullptr);
    bool setLastQueryRestsShop(const QString &replyId);
    QDateTime lastQueryRestsShopDate();
    bool setLastQueryRestsShopDate(const QDateTime &date);
    int maxIdWaybills();
    int maxIdWaybillTickets();
    int maxIdActs();
    int maxIdActTickets();
    quint32 maxIdBills();
    bool setMaxIdBills(quint32 id);
    quint8 restsSrvState();
    bool setRestsSrvState(quint8 state);
    bool setRestsSrvStateDate(const QDateTime &date);
    quint8 restsShopSrvState();
    bool setRestsShopSrvState(quint8 state);
    bool setRestsShopSrvStateDate(const QDateTime &date);
    QDateTime lastQueryIncompletePersonsDate();
    bool setLastQueryIncompletePersonsDate(const QDateTime &date);
    QDateTime lastScheduledStoreUpdate();
    bool setLastScheduledStoreUpdate(const QDateTime &date);
    QDateTime lastQueryAllRestsRequest();
    bool setLastQueryAllRestsRequest(const QDateTime &date);
    // 0 before any; also when the read fails, which `failed` tells.
    int storeState(bool *failed = nullptr);
    bool setStoreState(int state);
    int infoVersion();
    bool setInfoVersion(int version);
    QDateTime lastQueryEansDate();
    bool setLastQueryEansDate(const QDateTime &date);
    QDateTime lastQueryIncompleteProductsDate();
    bool setLastQueryIncompleteProductsDate(const QDateTime &date);
    QDateTime storeStateDate();
    bool setStoreStateDate(const QDateTime &date);

private:
    QDateTime getDateTime(Parameter parameter);
    static QString failureText(const QSqlQuery &query);
};

#endif // DBSETTINGSCONTROLLER_H
