/*
 * Keeps cheques and their positions in the database, and decides whether a cheque asked for again
 * was already signed or already posted. Two records answer that: the rows of bills joined with
 * bill_positions, and JSON arrays of marks in the settings table. Both are narrowed by register,
 * shift and cheque number, then compared through BillIdentity. A mark is written with markPosting
 * before the posting and goes with clearPosting or dropMark once the outcome is known. Many
 * look-ups pass errors as text where null means no failure, so their callers test isNull and not
 * isEmpty.
 */
#include "db/dbbillscontroller.h"

#include "db/dbsettingscontroller.h"
#include "db/dbstatementcache.h"
#include "db/dbvalues.h"
#include "records/docsstompresponse.h"
#include "settings/settings.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Puts the values in place of %1 to %99 in one pass: a value that holds
// "%2" itself (a URL, a product name) stays as it is.
QString fillInOnePass(const QString &pattern, const QStringList &values)
{
    QString result;
    result.reserve(pattern.size());
    for (int i = 0; i < pattern.size(); ++i) {
        // A percent sign at the very end, or before something that is not a digit, is no
        // placeholder and is copied as it stands.
        if (pattern.at(i) == QLatin1Char('%') && i + 1 < pattern.size()
            && pattern.at(i + 1).isDigit()) {
            // A second digit is taken whenever there is one, so "%17" means value 17 and not value
            // 1 followed by a "7". A pattern therefore cannot put a literal digit directly after a
            // one-digit placeholder.
            int number = pattern.at(i + 1).digitValue();
            int length = 2;
            if (i + 2 < pattern.size() && pattern.at(i + 2).isDigit()) {
                number = number * 10 + pattern.at(i + 2).digitValue();
                length = 3;
            }
            // A number without a value stays in the text: with 11 values "%0" and "%12" are copied
            // unchanged.
            if (number >= 1 && number <= values.size()) {
                result += values.at(number - 1);
                // The loop's own ++i makes the last step: for "%17" i moves on by 2 here and by 1
                // there, past all three characters.
                i += length - 1;
                continue;
            }
        }
        result += pattern.at(i);
    }
    return result;
}

// A text as an SQL literal, for statements that are only logged.
QString sqlLiteral(const QString &text)
{
    // Doubling is how SQL writes a quote inside a literal: O'Neil becomes 'O''Neil'. An empty text
    // gives a pair of quotes, so the statement keeps a value in that place.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The header columns of the query's row.
BillHeader storedHeader(const QSqlQuery &query)
{
    // Columns are read by name, so the selects of findSignedBill and loadBillToSend may order them
    // differently, but each must deliver all the names used here.
    BillHeader header;
    // Register numbers of M130 registers do not fit 32 bits.
    header.crNumber = query.value("cr_no").toULongLong();
    header.shiftNumber = query.value("shift_no").toUInt();
    header.billNumber = query.value("bill_no").toUInt();
    header.crDate = query.value("cr_date").toDateTime();
    header.operationType = quint8(query.value("oper_type").toUInt());
    header.positionsCount = query.value("positions_cnt").toInt();
    header.alcPositionsCount = query.value("alc_positions_cnt").toInt();
    header.nonAlcPositionsCount = query.value("non_alc_positions_cnt").toInt();
    // Sums are whole hundredths: chequeText divides this one by 100 to show it.
    header.totalSumm = query.value("total_sum").toLongLong();
    header.totalDiscount = query.value("total_discount").toUInt();
    header.totalExtras = query.value("total_extras").toUInt();
    header.paymentByCash = query.value("payment_by_cash").toLongLong();
    header.paymentByCard = query.value("payment_by_card").toLongLong();
    return header;
}

// The position columns of the query's row, its own id in idColumn.
BillPositionItem storedPosition(const QSqlQuery &query, const char *idColumn, qint64 idBill)
{
    // The caller names the id column because in the joined select of findSignedBill "id" is the
    // cheque's, and the position's own comes as "position_id"; loadPositions reads bill_positions
    // alone and passes "id".
    BillPositionItem position;
    position.id = query.value(idColumn).toLongLong();
    position.idBill = idBill;
    position.pos = query.value("position").toInt();
    position.operation = quint8(query.value("operation").toUInt());
    position.crCode = query.value("cr_code").toUInt();
    position.ean = DbValues::text(query.value("ean"));
    position.pdf = DbValues::text(query.value("pdf"));
    position.productName = DbValues::text(query.value("prod_name"));
    position.quantity = query.value("qty").toUInt();
    position.price = query.value("price").toInt();
    position.section = quint8(query.value("section").toUInt());
    return position;
}

// Whether a stored or marked cheque is the one asked: the same document,
// or, asked without bottles, a cheque of 256 that the register counts as 0
// (its transport's copy holds none of them).
bool isRepeatOf(const BillIdentity &stored, const BillIdentity &asked)
{
    // The two sides are not interchangeable: only the asked cheque may leave its bottles open, and
    // a null asked identity gets no such allowance.
    return stored == asked
        || (!asked.isNull() && asked.bottles().isEmpty()
            && stored == BillIdentity::withBottlesUnknown(asked.header()));
}

// The name must keep exactly five parts between underscores, because untoldMarks reads the numbers
// back from it. Register 1234, shift 5, cheque 67 give UNCONFIRMED_BILL_1234_5_67.
QString postingName(quint64 crNumber, quint32 shiftNumber, quint32 billNumber)
{
    return QStringLiteral("UNCONFIRMED_BILL_%1_%2_%3")
        .arg(crNumber)
        .arg(shiftNumber)
        .arg(billNumber);
}

// The marks under one name as stored: each keeps what was noted on it (told
// already), whatever another cheque of the name does.
QJsonArray storedMarks(const QVariant &value)
{
    // A missing setting, or text that is not a JSON array, gives an empty array, so markPosting
    // can append the first mark of a name without a special case.
    return QJsonDocument::fromJson(value.toString().toUtf8()).array();
}

// A marked cheque, with the numbers of its name: a register number may lie
// past what JSON numbers hold exactly.
BillItem markedCheque(const QJsonValue &mark, quint64 crNumber, quint32 shiftNumber,
                      quint32 billNumber)
{
    // The numbers are set after the map is read, so that those of the name win over those in the
    // JSON. Every identity compared with a mark depends on this.
    BillItem cheque = BillItem::fromVariantMap(mark.toObject().toVariantMap());
    cheque.crNumber = crNumber;
    cheque.shiftNumber = shiftNumber;
    cheque.billNumber = billNumber;
    return cheque;
}

// The cheque comes by value, so clearing its receipt fields leaves the caller's cheque whole. No
// "told" flag is added here; a missing one reads as false, which is what makes a new mark count as
// untold.
QJsonObject newMark(BillItem cheque)
{
    cheque.url.clear();
    cheque.sign.clear();
    return QJsonObject::fromVariantMap(cheque.toVariantMap());
}

// The counterpart of storedMarks: both go through UTF-8, so product names in Cyrillic survive the
// round trip.
QString marksText(const QJsonArray &marks)
{
    return QString::fromUtf8(QJsonDocument(marks).toJson(QJsonDocument::Compact));
}

} // namespace

DbBillsController::DbBillsController(QObject *parent)
    : SyncedDbTableController("bills", parent)
{
}

// insertRows and insertStatements both number a new cheque one above this value.
quint32 DbBillsController::getMaxId()
{
    return maxIdOrBound(DbSettingsController().maxIdBills());
}

// The shift is no condition here; the date tells apart cheques whose number the register gave
// again. Both dates are turned into seconds since the epoch by strftime, so a different layout of
// the date text does not prevent a match.
int DbBillsController::findBill(quint64 crNumber, quint32 billNumber, const QDateTime &crDate)
{
    DbStatement statement(database(),
                          "select id from bills where cr_no = :cr_no and bill_no = :bill_no and "
                          "strftime('%s', cr_date) = strftime('%s', :cr_date)");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":cr_no", crNumber);
    query.bindValue(":bill_no", billNumber);
    query.bindValue(":cr_date", DbValues::dateTimeText(crDate));
    return lookupId(query, prepared);
}

// The select only narrows the candidates; the identity rebuilt from each cheque's header and
// bottles decides, and the first match in order of id wins. `failure` is written only when the
// statement fails, so the caller must pass in a null string to be able to tell "not found" from
// "not known".
bool DbBillsController::findSignedBill(const BillIdentity &asked, QString &url, QString *failure)
{
    // The register gives a number again in every shift: the cheque is looked
    // for among its shift's only, so that the look-up costs the same however
    // long the shop has worked. Their positions come in the same statement,
    // each cheque's rows together, in order.
    DbStatement statement(
        database(),
        "select b.id, b.cr_no, b.shift_no, b.bill_no, b.cr_date, b.oper_type, b.positions_cnt, "
        "b.alc_positions_cnt, b.non_alc_positions_cnt, b.total_sum, b.total_discount, "
        "b.total_extras, b.payment_by_cash, b.payment_by_card, b.url, p.id as position_id, "
        "p.position, p.operation, p.cr_code, p.ean, p.pdf, p.prod_name, p.qty, p.price, "
        "p.section from bills b left join bill_positions p on p.id_bill = b.id where b.cr_no = "
        ":cr_no and b.bill_no = :bill_no and b.shift_no = :shift_no order by b.id, p.id");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":cr_no", asked.crNumber());
    query.bindValue(":bill_no", asked.billNumber());
    query.bindValue(":shift_no", asked.header().shiftNumber);
    if (!prepared || !query.exec()) {
        const QString text = query.lastError().text();
        if (failure)
            // Never null, so that the caller can tell it from no failure.
            *failure = text.isNull() ? QStringLiteral("") : text;
        else
            setError(text);
        return false;
    }
    // A number the register gave again to another cheque is no repeat.
    bool more = query.next();
    // The inner loop moves the query on, so the outer one must not call next() itself. With rows
    // of cheques 7, 7, 9 the inner loop stops on the row of 9, and the next round starts from that
    // same row.
    while (more) {
        // Id, header and URL are taken before the positions are read: after the inner loop the
        // query stands on another cheque's row, or past the last one.
        const qint64 id = query.value("id").toLongLong();
        const BillHeader header = storedHeader(query);
        const QString storedUrl = DbValues::text(query.value("url"));
        QList<BillPositionItem> bottles;
        for (; more && query.value("id").toLongLong() == id; more = query.next()) {
            // A cheque without positions has one row of nulls.
            if (!query.value("position_id").isNull())
                bottles << storedPosition(query, "position_id", id);
        }
        if (isRepeatOf(BillIdentity(header, bottles), asked)) {
            url = storedUrl;
            return true;
        }
    }
    return false;
}

// Reads the array of the name, appends and writes it back. Nothing is replaced, so a cheque posted
// twice has two marks, the newer one nearer the end; dropMark relies on that order.
bool DbBillsController::markPosting(const BillItem &bill, QString &failure)
{
    DbSettingsController settings;
    const QString name = postingName(bill.crNumber, bill.shiftNumber, bill.billNumber);
    // Reset first, because a text left from an earlier call would be taken for a failed read
    // below.
    failure = QString();
    const QVariant value = settings.namedValue(name, &failure);
    if (!failure.isNull())
        return false;
    // Reached only after a read that worked: after a failed one the array would look empty, and
    // writing it back would wipe the earlier marks of that name.
    QJsonArray marks = storedMarks(value);
    marks.append(newMark(bill));
    return settings.setNamedValue(name, marksText(marks), &failure);
}

// Every mark of the same identity goes, those of earlier tries included. Marks of other cheques
// under the same name stay.
void DbBillsController::clearPosting(const BillItem &bill)
{
    removeMarks(bill, false);
}

void DbBillsController::dropMark(const BillItem &bill)
{
    removeMarks(bill, true);
}

// With marks A, B, A and cheque A, lastOnly leaves A, B, and without it only B remains.
void DbBillsController::removeMarks(const BillItem &bill, bool lastOnly)
{
    DbSettingsController settings;
    const QString name = postingName(bill.crNumber, bill.shiftNumber, bill.billNumber);
    QString failure;
    const QVariant value = settings.namedValue(name, &failure);
    // No row under the name means there is nothing to take. A failed read does not leave here: it
    // runs on with an empty array, writes nothing and reaches the warning at the end.
    if (failure.isNull() && !value.isValid())
        return;
    QJsonArray marks = storedMarks(value);
    const BillIdentity identity = bill.identity();
    // Going backwards meets the newest mark first, which lastOnly needs, and removeAt then shifts
    // only entries that were already looked at.
    for (int i = marks.size() - 1; i >= 0; --i) {
        if (markedCheque(marks.at(i), bill.crNumber, bill.shiftNumber, bill.billNumber).identity()
            != identity)
            continue;
        marks.removeAt(i);
        if (lastOnly)
            break;
    }
    // After a failed read the array is empty for want of data; without this check the row and all
    // its marks would be deleted.
    if (failure.isNull()) {
        // The last mark takes its row along, so no empty array stays behind for untoldMarks to
        // read at each call.
        if (marks.isEmpty())
            settings.removeNamed(name, &failure);
        else
            settings.setNamedValue(name, marksText(marks), &failure);
    }
    if (!failure.isNull())
        qWarning().noquote() << QStringLiteral("Не удалось снять отметку об отправке чека №%1 "
                                               "ККМ %2: %3")
                                    .arg(bill.billNumber)
                                    .arg(bill.crNumber)
                                    .arg(failure);
}

// The "told" flag is not looked at: a cheque the cashier has already heard of still counts as
// posted without an answer until its mark is removed.
bool DbBillsController::findUnconfirmedBill(const BillIdentity &asked, QString &failure)
{
    const QString name
        = postingName(asked.crNumber(), asked.header().shiftNumber, asked.billNumber());
    failure = QString();
    const QVariant value = DbSettingsController().namedValue(name, &failure);
    // False has two meanings here, and only failure tells them apart: null when there is no mark,
    // a text when the read failed.
    if (!failure.isNull() || !value.isValid())
        return false;
    const QJsonArray marks = storedMarks(value);
    for (const QJsonValue &mark : marks) {
        const BillItem cheque
            = markedCheque(mark, asked.crNumber(), asked.header().shiftNumber, asked.billNumber());
        if (isRepeatOf(cheque.identity(), asked))
            return true;
    }
    return false;
}

// The list is read before the flags are written and is returned even when flagging fails. Cheques
// whose flag was not written then come up again at the next call.
QList<BillItem> DbBillsController::takeUntoldMarks(QString &failure)
{
    const QList<BillItem> untold = untoldMarks(failure);
    if (failure.isNull())
        markTold(untold, failure);
    return untold;
}

// Each name is written on its own: when one fails, the names before it stay flagged and those
// after it are not touched.
bool DbBillsController::markTold(const QList<BillItem> &cheques, QString &failure)
{
    failure = QString();
    DbSettingsController settings;
    for (const BillItem &bill : cheques) {
        const QString name = postingName(bill.crNumber, bill.shiftNumber, bill.billNumber);
        const QVariant value = settings.namedValue(name, &failure);
        if (!failure.isNull())
            return false;
        // The row may have gone since the list was read, its cheque having been settled meanwhile;
        // there is then nothing left to flag, which is no failure.
        if (!value.isValid())
            continue;
        QJsonArray marks = storedMarks(value);
        const BillIdentity identity = bill.identity();
        // Spares the write when nothing changed. If the list holds the same cheque twice, the
        // first round flags all its marks and the second finds none left to flag.
        bool any = false;
        for (int i = 0; i < marks.size(); ++i) {
            // The array hands out a copy of the object, so the changed mark has to be put back
            // with replace below.
            QJsonObject mark = marks.at(i).toObject();
            if (mark.value(QStringLiteral("told")).toBool()
                || markedCheque(mark, bill.crNumber, bill.shiftNumber, bill.billNumber).identity()
                    != identity)
                continue;
            mark.insert(QStringLiteral("told"), true);
            marks.replace(i, mark);
            any = true;
        }
        if (any && !settings.setNamedValue(name, marksText(marks), &failure))
            return false;
    }
    return true;
}

// Goes by the names in the settings table and not by a cheque, as the caller does not know which
// were left. The marks themselves are not changed.
QList<BillItem> DbBillsController::untoldMarks(QString &failure)
{
    failure = QString();
    QList<QPair<QString, QString>> rows;
    {
        // A range of names, so that the names' index serves.
        DbStatement statement(database(),
                              "select param_name, param_value from settings "
                              "where param_name >= :first and param_name < :past");
        QSqlQuery &query = statement.query();
        query.bindValue(":first", QStringLiteral("UNCONFIRMED_BILL_"));
        // The backtick is the character right after the underscore in ASCII, so every name with
        // the prefix sorts below this bound while the prefix itself is the lower one.
        query.bindValue(":past", QStringLiteral("UNCONFIRMED_BILL`"));
        if (!statement.isPrepared() || !query.exec()) {
            failure = query.lastError().text();
            return {};
        }
        while (query.next())
            rows << qMakePair(query.value(0).toString(), query.value(1).toString());
    }
    QList<BillItem> untold;
    for (const auto &row : qAsConst(rows)) {
        // UNCONFIRMED_BILL_1234_5_67 splits into UNCONFIRMED, BILL, 1234, 5 and 67, so register,
        // shift and number are parts 2, 3 and 4. A name of another shape is passed over, since its
        // numbers could not be placed.
        const QStringList parts = row.first.split(QLatin1Char('_'));
        if (parts.size() != 5 || !row.first.startsWith(QLatin1String("UNCONFIRMED_BILL_")))
            continue;
        const QJsonArray marks = QJsonDocument::fromJson(row.second.toUtf8()).array();
        for (const QJsonValue &mark : marks) {
            if (mark.toObject().value(QStringLiteral("told")).toBool())
                continue;
            untold << markedCheque(mark, parts.at(2).toULongLong(), parts.at(3).toUInt(),
                                   parts.at(4).toUInt());
        }
    }
    return untold;
}

// The sum is turned from hundredths into two decimals: 12345 is shown as 123.45.
QString DbBillsController::chequeText(const BillItem &bill)
{
    return QStringLiteral("Чек №%1 ККМ %2 (смена %3, %4, сумма %5)")
        .arg(bill.billNumber)
        .arg(bill.crNumber)
        .arg(bill.shiftNumber)
        .arg(bill.crDate.toString(QStringLiteral("dd.MM.yyyy hh:mm")))
        .arg(QString::number(double(bill.totalSumm) / 100.0, 'f', 2));
}

// `url` is written only for Signed and `failure` only for Unchecked, and neither is checked for
// null, so both pointers must be valid. On any other result they keep what they held.
DbBillsController::Repeat DbBillsController::findRepeat(const BillIdentity &asked, QString *url,
                                                        QString *failure)
{
    QString found;
    QString text;
    // The stored rows are asked first, so a cheque that has both a receipt and a leftover mark
    // counts as Signed and can be answered with its URL.
    if (findSignedBill(asked, found, &text)) {
        *url = found;
        return Repeat::Signed;
    }
    // A failed look-up of the stored rows skips the marks and ends as Unchecked: a mark alone
    // could not rule out that the cheque was signed.
    if (text.isNull() && findUnconfirmedBill(asked, text))
        return Repeat::Unconfirmed;
    if (text.isNull())
        return Repeat::None;
    *failure = text;
    return Repeat::Unchecked;
}

// Meant for a repeat found by findRepeat: None has no text of its own and would fall through to
// those of an unanswered posting. `url` is used for Signed alone.
QString DbBillsController::repeatText(const BillItem &bill, Repeat repeat, bool refused,
                                      const QString &url)
{
    const QString cheque = chequeText(bill);
    if (repeat == Repeat::Unchecked) {
        if (refused)
            return QStringLiteral("%1 не отправлен: не удалось проверить, был ли он уже "
                                  "отправлен в УТМ. ККМ получила отказ; проверьте чек в ЕГАИС")
                .arg(cheque);
        return QStringLiteral("%1 отправлен в УТМ: не удалось проверить, был ли он уже отправлен "
                              "в УТМ, продажа может быть зарегистрирована дважды; проверьте чек "
                              "в ЕГАИС")
            .arg(cheque);
    }
    // A signed repeat is answered again where it could be refused: it is
    // told only where it goes to the UTM.
    if (repeat == Repeat::Signed) {
        // Both values go in with one arg call, which replaces them in a single pass; with chained
        // calls a "%2" inside the first text would be taken for a placeholder.
        return QStringLiteral("%1 отправлен в УТМ повторно: он уже подписан УТМ (%2), продажа "
                              "может быть зарегистрирована дважды; проверьте чек в ЕГАИС")
            .arg(cheque, url);
    }
    if (refused)
        return QStringLiteral("%1 не отправлен повторно: он уже был отправлен в УТМ, ответ не "
                              "получен, продажа могла быть зарегистрирована в ЕГАИС. ККМ получила "
                              "отказ; проверьте чек в ЕГАИС")
            .arg(cheque);
    return QStringLiteral("%1 отправлен в УТМ повторно: он уже был отправлен в УТМ, ответ не "
                          "получен, продажа может быть зарегистрирована дважды; проверьте чек в "
                          "ЕГАИС")
        .arg(cheque);
}

bool DbBillsController::loadPositions(qint64 idBill, QList<BillPositionItem> &positions,
                                      QString &error)
{
    DbStatement statement(database(),
                          "select id, id_product, position, operation, cr_code, ean, pdf, "
                          "prod_name, qty, price, section, tax from bill_positions where "
                          "id_bill = :id_bill order by id");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_bill", idBill);
    if (!prepared || !query.exec()) {
        error = query.lastError().text();
        return false;
    }
    // Cleared only once the statement has run, so a failed read leaves the caller's list as it
    // was.
    positions.clear();
    while (query.next())
        positions << storedPosition(query, "id", idBill);
    return true;
}

// idBill must already name the cheque's row; insertRows sets it on a copy. The position's own id
// is left to the database and read back after the insert.
qint64 DbBillsController::insertPosition(const BillPositionItem &position)
{
    DbStatement statement(
        database(),
        "insert into bill_positions(id_bill, position, operation, cr_code, ean, pdf, prod_name, "
        "qty, price, section, tax) values(:id_bill, :position, :operation, :cr_code, :ean, :pdf, "
        ":prod_name, :qty, :price, :section, :tax)");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_bill", position.idBill);
    query.bindValue(":position", position.pos);
    query.bindValue(":operation", int(position.operation));
    query.bindValue(":cr_code", position.crCode);
    query.bindValue(":ean", notNull(position.ean));
    query.bindValue(":pdf", notNull(position.pdf));
    query.bindValue(":prod_name", notNull(position.productName));
    query.bindValue(":qty", position.quantity);
    query.bindValue(":price", position.price);
    query.bindValue(":section", int(position.section));
    // insertStatements writes the same constant 0. A column added here has to be added there too,
    // or the logged text no longer matches what is stored.
    query.bindValue(":tax", 0);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return query.lastInsertId().toLongLong();
}

// A sale counts 1 and a return -1: sold, returned, sold again gives 1 and means Sold, while sold
// and returned gives 0 and means NotSold. Other operations have no branch, yield NULL and are
// skipped by sum.
DbBillsController::Sale DbBillsController::bottleSale(const QString &pdf)
{
    // The mark comes from a scanner: bound, whatever it holds.
    DbStatement statement(
        database(),
        "select sum(case bp.operation when 0 then 1 when 1 then -1 end) existence from "
        "bill_positions as bp where bp.pdf = :pdf");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":pdf", notNull(pdf));
    // An aggregate without grouping gives one row even when nothing matches, so a missing row is a
    // failed read and not an unsold bottle.
    if (!prepared || !query.exec() || !query.next()) {
        qWarning().noquote() << QStringLiteral("Не удалось проверить продажу марки %1: %2")
                                    .arg(pdf, query.lastError().text());
        return Sale::Unchecked;
    }
    // For a mark that no position holds the sum is NULL, which toInt turns into 0, hence NotSold.
    return query.value(0).toInt() > 0 ? Sale::Sold : Sale::NotSold;
}

void DbBillsController::processWrongDate(QDateTime &date) const
{
    if (date.date().year() >= 2000)
        return;
    qWarning().noquote() << QString("CR_DATE_ERR: ошибка времени кассы\nНеверное время: %1")
                                .arg(date.toString(Qt::ISODate));
    // A cheque dated in year 24 comes out in 2024, with month, day and time kept, except that 29
    // February would move to 28 February if the target year had none.
    date = date.addYears(2000);
    qWarning().noquote() << QString("Время после коррекции: %1").arg(date.toString(Qt::ISODate));
}

qint64 DbBillsController::insertBill(const BillItem &bill)
{
    // insertRows can give up after the cheque's row, or some positions, are already written. It
    // must run inside this unit, whose failure leaves nothing stored, and not be called by itself.
    return insertAsUnit([&] { return insertRows(bill); });
}

// `id` is written only when an insert was tried, and holds -1 if that failed; with Known and
// SignedAgain it keeps its earlier value. Both pointers may be null.
DbBillsController::Recorded DbBillsController::recordSigned(const BillItem &bill,
                                                            QString *earlierUrl, qint64 *id)
{
    QString url;
    QString failure;
    if (findSignedBill(bill.identity(), url, &failure)) {
        if (url == bill.url)
            return Recorded::Known;
        if (earlierUrl)
            *earlierUrl = url;
        return Recorded::SignedAgain;
    }
    // Only logged, and the insert follows: after a failed look-up the cheque may therefore end up
    // stored a second time.
    if (!failure.isNull())
        qWarning().noquote() << QStringLiteral("Не удалось проверить, записан ли чек №%1 ККМ %2: "
                                               "%3")
                                    .arg(bill.billNumber)
                                    .arg(bill.crNumber)
                                    .arg(failure);
    const qint64 stored = insertBill(bill);
    if (id)
        *id = stored;
    return stored < 0 ? Recorded::Failed : Recorded::Stored;
}

qint64 DbBillsController::insertRows(const BillItem &bill)
{
    // The cheque is const, so the date is corrected on a copy; the caller's cheque keeps the date
    // the register gave.
    QDateTime crDate = bill.crDate;
    processWrongDate(crDate);

    // The id is chosen here because the positions need it and because it has to lie above the
    // server's bound too: with a largest cheque id of 120 and MAX_ID_BILLS at 500 the new cheque
    // gets 501.
    const quint32 id = getMaxId() + 1;
    {
        DbStatement statement(
            database(),
            "insert into bills(id, id_client, cr_no, shift_no, bill_no, cr_date, device_date, "
            "oper_type, positions_cnt, alc_positions_cnt, non_alc_positions_cnt, total_sum, "
            "total_discount, total_extras, payment_by_cash, payment_by_card, url) values (:id, "
            ":id_client, :cr_no, :shift_no, :bill_no, :cr_date, :device_date, :oper_type, "
            ":positions_cnt, :alc_positions_cnt, :non_alc_positions_cnt, :total_sum, "
            ":total_discount, :total_extras, :payment_by_cash, :payment_by_card, :url)");
        QSqlQuery &query = statement.query();
        const bool prepared = statement.isPrepared();
        query.bindValue(":id", id);
        query.bindValue(":id_client", bill.idClient);
        query.bindValue(":cr_no", bill.crNumber);
        query.bindValue(":shift_no", bill.shiftNumber);
        query.bindValue(":bill_no", bill.billNumber);
        query.bindValue(":cr_date", crDate);
        query.bindValue(":device_date", QDateTime::currentDateTime());
        query.bindValue(":oper_type", int(bill.operationType));
        query.bindValue(":positions_cnt", bill.positionsCount);
        query.bindValue(":alc_positions_cnt", bill.alcPositionsCount);
        query.bindValue(":non_alc_positions_cnt", bill.nonAlcPositionsCount);
        query.bindValue(":total_sum", bill.totalSumm);
        query.bindValue(":total_discount", bill.totalDiscount);
        query.bindValue(":total_extras", bill.totalExtras);
        query.bindValue(":payment_by_cash", bill.paymentByCash);
        query.bindValue(":payment_by_card", bill.paymentByCard);
        query.bindValue(":url", notNull(bill.url));
        if (!prepared || !query.exec()) {
            setError(query.lastError().text());
            return -1;
        }
    }

    for (const BillPositionItem &position : bill.positions) {
        // Whatever idBill the position came with is replaced on a copy, so callers need not fill
        // it in.
        BillPositionItem copy = position;
        copy.idBill = id;
        if (insertPosition(copy) < 0)
            return -1;
    }
    return id;
}

// State 0 qualifies at once, states 3 and 4 only after ResendAfterSecs have passed since
// srv_state_date. That date is compared with the local clock and so has to be stored in local
// time, or the wait would be off by the zone's offset. The "%s" of strftime is left alone by arg,
// which replaces only numbered placeholders.
bool DbBillsController::loadBillToSend(BillItem &bill)
{
    {
        QSqlQuery query(database());
        if (!query.exec(
                QString("select id, id_client, cr_no, shift_no, bill_no, cr_date, device_date, "
                        "oper_type, positions_cnt, alc_positions_cnt, non_alc_positions_cnt, "
                        "total_sum, total_discount, total_extras, payment_by_cash, "
                        "payment_by_card, utm_state, url from bills where id_client = %1 and "
                        "(srv_state = 0   or (srv_state in (3,4) and (strftime('%s', "
                        "datetime('now', 'localtime')) - strftime('%s', "
                        "datetime(srv_state_date)) > %2))) order by id limit 1")
                    .arg(Settings::clientId())
                    .arg(ResendAfterSecs))
            || !query.next())
            return false;
        bill.localId = qint32(query.value("id").toLongLong());
        bill.idClient = query.value("id_client").toInt();
        bill.setHeader(storedHeader(query));
        // Has to come after setHeader, as the header read from the row carries the stored date.
        bill.crDate = bill.crDate.toUTC();
        bill.url = DbValues::text(query.value("url"));
    }

    QString error;
    // The cheque's fields are already filled in when the positions fail to load, so the caller may
    // use `bill` only after true. The error text goes no further than here.
    return loadPositions(bill.localId, bill.positions, error);
}

// Repeats the date correction and numbering of insertRows. As the failed insert left nothing
// stored, the id is the one it tried, unless another cheque was stored in between.
QStringList DbBillsController::insertStatements(const BillItem &bill)
{
    QDateTime crDate = bill.crDate;
    processWrongDate(crDate);
    const QString id = QString::number(getMaxId() + 1);

    QStringList statements;
    // The values stand in the order of the columns, and nothing but that order ties them together.
    // Texts and dates pass through sqlLiteral; numbers are written bare.
    statements << fillInOnePass(
        "insert into bills(id, id_client, cr_no, shift_no, bill_no, cr_date, device_date, "
        "oper_type, positions_cnt, alc_positions_cnt, non_alc_positions_cnt, total_sum, "
        "total_discount, total_extras, payment_by_cash, payment_by_card, url) values (%1, %2, "
        "%3, %4, %5, %6, %7, %8, %9, %10, %11, %12, %13, %14, %15, %16, %17)",
        {id, QString::number(Settings::clientId()), QString::number(bill.crNumber),
         QString::number(bill.shiftNumber), QString::number(bill.billNumber),
         sqlLiteral(crDate.toString(Qt::ISODate)),
         sqlLiteral(QDateTime::currentDateTime().toString(Qt::ISODate)),
         QString::number(bill.operationType), QString::number(bill.positionsCount),
         QString::number(bill.alcPositionsCount), QString::number(bill.nonAlcPositionsCount),
         QString::number(bill.totalSumm), QString::number(bill.totalDiscount),
         QString::number(bill.totalExtras), QString::number(bill.paymentByCash),
         QString::number(bill.paymentByCard), sqlLiteral(bill.url)});
    for (const BillPositionItem &position : bill.positions)
        statements << fillInOnePass(
            "insert into bill_positions(id_bill, position, operation, cr_code, ean, pdf, "
            "prod_name, qty, price, section, tax) values(%1, %2, %3, %4, %5, %6, %7, %8, "
            "%9, %10, %11)",
            {id, QString::number(position.pos), QString::number(position.operation),
             QString::number(position.crCode), sqlLiteral(position.ean), sqlLiteral(position.pdf),
             sqlLiteral(position.productName), QString::number(position.quantity),
             QString::number(position.price), QString::number(position.section),
             QString::number(0)});
    return statements;
}

bool DbBillsController::setSrvState(const DocsStompResponse &response)
{
    // The key of a cheque: register number, cheque number and the cheque's
    // date in milliseconds since the epoch.
    const QStringList parts = response.guidKey().split('_', Qt::KeepEmptyParts);
    // Stays -1 when the key does not have three parts or one of them is no number;
    // setSrvStateOfFound gets that as "not found by key".
    int found = -1;
    // The key 1234_67_86400000 means register 1234, cheque 67, one day after the epoch. Empty
    // parts are kept in the split, so 1234__5 still has three parts and fails on its empty cheque
    // number instead of having its parts shifted.
    if (parts.size() == 3) {
        bool crOk = false;
        bool billOk = false;
        bool dateOk = false;
        const quint64 crNumber = parts.at(0).toULongLong(&crOk);
        const quint32 billNumber = parts.at(1).toUInt(&billOk);
        const qint64 msecs = qint64(parts.at(2).toULongLong(&dateOk));
        if (crOk && billOk && dateOk)
            found = findBill(crNumber, billNumber, QDateTime::fromMSecsSinceEpoch(msecs));
    }
    return setSrvStateOfFound(response, found);
}

bool DbBillsController::setSrvStateById(quint32 id, ServerSyncedItem::DocState state)
{
    return SyncedDbTableController::setSrvStateById(id, state);
}
