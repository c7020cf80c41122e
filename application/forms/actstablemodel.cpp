/*
 * Presents the acts found by the list query, with texts, icons, colours and sort keys made from
 * stored codes. reload() runs the query for a kind, and data() picks a helper by role: display(),
 * toolTip() or decoration(). These helpers read raw neighbouring cells through stored() or
 * record(), never through data(), whose values are already formatted. The accept state takes one
 * more step: acceptState() corrects it from the posting ledger, so the status can differ from what
 * the row holds.
 */
#include "forms/actstablemodel.h"

#include "core/postingledger.h"
#include "db/dbvalues.h"
#include "forms/listquery.h"
#include "forms/outsidetext.h"
#include "forms/unconfirmedsending.h"
#include "forms/waybillstablemodel.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSqlRecord>

namespace {

const char ActsQueryFile[] = ":/sql/sql/acts.sql";

// Kinds count from 1 and the array from 0: kind 1 is the first text, kind 12 the last. The order
// is the mapping, so a new kind goes at the end.
const char *const ActTypeTexts[] = {"Подтверждение",   "Отказ",         "Расхождение",
                                    "Пост. на баланс", "Списание",      "Пост. на баланс в ТЗ",
                                    "Списание из ТЗ",  "Передача в ТЗ", "Возврат из ТЗ",
                                    "Распроведение",   "Фиксация ШК",   "Отмена фиксации ШК"};
const int ActTypeCount = int(sizeof(ActTypeTexts) / sizeof(ActTypeTexts[0]));

// The status text, as UTF-8, and the cell colour of one accept state.
struct ActAcceptState
{
    const char *text;
    QRgb background;
};

// Indexed directly by the accept state, from 0 for "новый" to 8 for the unconfirmed sending.
// Inserting an entry in the middle would shift the later states and break the two constants below.
const ActAcceptState ActAcceptStates[]
    = {{"новый", qRgb(220, 220, 220)},
       {"в работе", qRgb(237, 255, 162)},
       {"принят", qRgb(145, 186, 96)},
       {"отказ", qRgb(203, 146, 127)},
       {"проведен", qRgb(145, 186, 96)},
       {"отказ", qRgb(203, 146, 127)},
       {"черновик", qRgb(220, 220, 220)},
       {"ошибка отправки", qRgb(203, 94, 94)},
       {UnconfirmedSending::Text, UnconfirmedSending::Background}};
const int ActAcceptStateCount = int(sizeof(ActAcceptStates) / sizeof(ActAcceptStates[0]));
// The states the list query gives an act whose row holds the mark without a
// guid, and one whose ticket has not come.
const int UnconfirmedAct = 8;
const int ActInWork = 1;

// The icons are those of every document's server state; the texts speak
// of an act.
struct ActServerState
{
    int state;
    const char *text;
};

// The codes have gaps, such as from 4 to 11, so the table is searched by code and not indexed.
const ActServerState ActServerStates[] = {{0, "Ожидает отправки на сервер"},
                                          {1, "Обработан на сервере"},
                                          {2, "Ошибка загрузки"},
                                          {3, "Получен на сервере"},
                                          {4, "Отправлен на сервер"},
                                          {11, "Получен с сервера"},
                                          {12, "Ошибка обработки"},
                                          {14, "Отправлен в УТМ"},
                                          {15, "Обработан в УТМ"},
                                          {99, "Не готов к отправке"},
                                          {100, "Черновик"}};

// An unknown code gives an empty string, which leaves the middle line of the server tooltip blank.
QString serverStateText(int state)
{
    for (const ActServerState &known : ActServerStates) {
        if (known.state == state)
            return QString::fromUtf8(known.text);
    }
    return QString();
}

// Every code outside 0 to 3 gets the grey ball. A null state reads as 0 through toInt() and so
// gets the clock.
QString utmStateIcon(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral(":/images/clock");
    case 1:
        return QStringLiteral(":/images/ball_yellow");
    case 2:
        return QStringLiteral(":/images/ball_green");
    case 3:
        return QStringLiteral(":/images/ball_red");
    default:
        return QStringLiteral(":/images/ball_grey");
    }
}

// An empty path gives a null pixmap without trying to load a file. Otherwise the image is loaded
// again on each call, as nothing is kept between calls.
QPixmap iconPixmap(const QString &path)
{
    return path.isEmpty() ? QPixmap() : QPixmap::fromImage(QImage(path));
}

} // namespace

// Titles stand in the order of the query's fields and the Column enum. The empty one at index 7
// belongs to ColSrvState, which shows only an icon.
ActsTableModel::ActsTableModel(QObject *parent)
    : QSqlQueryModel(parent)
    , m_titles{"id",          "Тип",          "Накл.",   "GUID",        "№",
               "Дата",        "Причина",      "",        "Дата синхр.", "Серв. ID",
               "Серв. верс.", "URL",          "УТМ",     "Дата УТМ",    "Статус",
               "Тикет",       "WbrID накл. ", "№ накл.", "Дата накл."}
{
}

void ActsTableModel::reload(quint8 actType)
{
    // The kind is bound as a query parameter, so switching to another kind runs the query again.
    ListQuery::load(this, QString::fromLatin1(ActsQueryFile), QStringLiteral(":id_type"),
                    int(actType));
}

int ActsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant ActsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ListQuery::header(m_titles, section, orientation, role);
}

QString ActsTableModel::actTypeText(int type)
{
    // Checked before the subtraction below: 0 or 13 would otherwise read outside the array.
    if (type < 1 || type > ActTypeCount)
        return QString();
    return QString::fromUtf8(ActTypeTexts[type - 1]);
}

// Gives the unformatted value of another column in the same row. It calls the base class by name,
// since data() would return the formatted text and, for the icon columns, nothing. The column must
// be below columnCount(), or index() returns an invalid index.
QVariant ActsTableModel::stored(const QModelIndex &item, int column) const
{
    return QSqlQueryModel::data(index(item.row(), column), Qt::DisplayRole);
}

// Used for the text and for the background, so both show the same state. A stored 8 becomes 1, "в
// работе", while the ledger holds this act, and stays 8 otherwise. The ledger is asked only for
// rows in state 8.
QVariant ActsTableModel::acceptState(const QModelIndex &item) const
{
    const QVariant value = stored(item, ColAcceptState);
    // The row cannot tell a post under way from one cut short: the core's
    // ledger can.
    if (value.toInt() == UnconfirmedAct
        && PostingLedger::heldNow(PostingLedger::Act, stored(item, ColId).toUInt()))
        return ActInWork;
    return value;
}

QVariant ActsTableModel::display(const QModelIndex &item) const
{
    const QVariant value = QSqlQueryModel::data(item, Qt::DisplayRole);
    switch (item.column()) {
    case ColType: {
        const QString text = actTypeText(value.toInt());
        // A kind without a name shows its number, so the cell is not left blank.
        return text.isEmpty() ? value : text;
    }
    case ColWaybill:
        // The cell's own value is replaced by the one in the ColWbrId column of the same row.
        return stored(item, ColWbrId);
    case ColDate:
        return ListQuery::day(value);
    // The reason can hold two parts split at the first bar. For "a|b" the cell shows "a" and the
    // tooltip "b"; without a bar both show the whole text.
    case ColComment: {
        const QString comment = value.toString();
        const int bar = comment.indexOf(QLatin1Char('|'));
        return bar < 0 ? comment : comment.left(bar);
    }
    // No text here, so that only the icon from decoration() is drawn. The number behind it stays
    // available through SortRole.
    case ColSrvState:
    case ColUtmState:
        return QVariant();
    case ColAcceptState: {
        const QVariant accept = acceptState(item);
        const int state = accept.toInt();
        // The null test is needed because a null value converts to 0 and would pass for "новый". A
        // state outside the table is shown as its raw number.
        if (accept.isNull() || state < 0 || state >= ActAcceptStateCount)
            return accept;
        return QString::fromUtf8(ActAcceptStates[state].text);
    }
    default:
        return value;
    }
}

QVariant ActsTableModel::toolTip(const QModelIndex &item) const
{
    const QSqlRecord row = record(item.row());
    switch (item.column()) {
    case ColType:
        return QStringLiteral("ID: %1").arg(row.value("id").toString());
    case ColWaybill:
        return QStringLiteral("Накладная №%1 от %2")
            .arg(row.value("number").toString(), ListQuery::day(row.value("doc_date")));
    case ColComment: {
        const QString comment = row.value("comment").toString();
        const int bar = comment.indexOf(QLatin1Char('|'));
        return bar < 0 ? comment : comment.mid(bar + 1);
    }
    case ColSrvState: {
        // Three lines: when the server state was set, its meaning, and the act's id on the server.
        return QStringLiteral("%1\r\n%2\r\n%3")
            .arg(DbValues::stampToDateTime(row.value("srv_state_date"))
                     .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                 serverStateText(stored(item, ColSrvState).toInt()),
                 row.value("srv_id").toString());
    }
    case ColAcceptState:
        return row.value("ticket_comment").toString();
    default:
        return QVariant();
    }
}

QVariant ActsTableModel::decoration(const QModelIndex &item) const
{
    switch (item.column()) {
    case ColSrvState:
        // The server icon comes from the waybill list's mapping, so a state looks the same in both
        // lists.
        return iconPixmap(WaybillsTableModel::serverStateIcon(stored(item, ColSrvState).toInt()));
    case ColUtmState:
        return iconPixmap(utmStateIcon(stored(item, ColUtmState).toInt()));
    default:
        return QSqlQueryModel::data(item, Qt::DecorationRole);
    }
}

// Cases that end in break, and roles not listed, fall through to the base model's value at the
// end.
QVariant ActsTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid())
        return QVariant();
    const int column = item.column();
    switch (role) {
    case Qt::DisplayRole:
        return display(item);
    case Qt::ToolTipRole:
        return OutsideText::toolTip(toolTip(item));
    case Qt::DecorationRole:
        return decoration(item);
    case Qt::TextAlignmentRole:
        if (column == ColDate)
            return int(Qt::AlignHCenter | Qt::AlignVCenter);
        break;
    case Qt::BackgroundRole:
        if (column == ColAcceptState) {
            const QVariant value = acceptState(item);
            const int state = value.toInt();
            // The same bounds as in display(): a null or unknown state keeps the default
            // background.
            if (value.isNull() || state < 0 || state >= ActAcceptStateCount)
                return QVariant();
            return QColor(ActAcceptStates[state].background);
        }
        break;
    // Dates compare as dates, since texts that begin with the day would put 02.02 ahead of 10.01
    // whatever the year. The icon columns need their stored number because their display value is
    // empty. Other columns sort by the text shown, so the status sorts by its wording and not by
    // its code.
    case SortRole:
        if (column == ColDate)
            return DbValues::toDateTime(stored(item, column));
        if (column == ColSrvState || column == ColUtmState)
            return stored(item, column);
        return display(item);
    default:
        break;
    }
    return QSqlQueryModel::data(item, role);
}
