/*
 * Turns the rows of the acts query into what the table shows: texts for the codes, formatted
 * dates, and a coloured ball with a tool tip for the UTM state. reload() runs the query for one
 * waybill, and data() then answers the view role by role. Cells are computed on each request from
 * the raw query values, some of them from other columns of the same row, so nothing formatted is
 * kept between calls.
 */
#include "forms/waybillactstablemodel.h"

#include "core/postingledger.h"
#include "db/dbvalues.h"
#include "forms/listquery.h"
#include "forms/outsidetext.h"

#include <QImage>
#include <QPixmap>

namespace {

// Columns are read by number through the Column enum, so the order of the query's columns has to
// match it.
const char WaybillActsQueryFile[] = ":/sql/sql/waybillacts.sql";

// How one state looks: the tool tip's text in UTF-8 and the resource of the ball, an empty string
// for a state without one.
struct ActUtmState
{
    const char *text;
    const char *icon;
};

// By UtmStoredItem::UtmState.
const ActUtmState ActUtmStates[] = {{"Ожидает отправки в УТМ", ":/images/ball_grey"},
                                    {"Отправлен в УТМ", ":/images/ball_grey"},
                                    {"Обработан в УТМ", ":/images/ball_green"},
                                    {"Ошибка отправки в УТМ", ":/images/ball_red"},
                                    {"Загружен из УТМ", ""},
                                    {"Черновик", ""}};
const int ActUtmStateCount = int(sizeof(ActUtmStates) / sizeof(ActUtmStates[0]));

// Stands outside the table because it is no stored state: it replaces the look of a known state
// when the ledger says the sending is unconfirmed.
const ActUtmState Unconfirmed = {"Отправка не подтверждена", ":/images/ball_yellow"};

// Gives a pointer to a static entry, not to be freed, or null for a state that is null, not a
// number or out of the table. With six entries, 5 finds the last one and 6 gives null.
const ActUtmState *findActUtmState(const QVariant &state, bool unconfirmed)
{
    bool number = false;
    const int value = state.toInt(&number);
    // The null test is separate because a null value can convert to 0 and would then pass for the
    // first state. Being ahead of the unconfirmed case, this check also keeps an unknown state
    // unknown.
    if (state.isNull() || !number || value < 0 || value >= ActUtmStateCount)
        return nullptr;
    if (unconfirmed)
        return &Unconfirmed;
    return &ActUtmStates[value];
}

} // namespace

// The titles stand in the order of the Column enum, and their number is also the column count: a
// new column needs both.
WaybillActsTableModel::WaybillActsTableModel(QObject *parent)
    : QSqlQueryModel(parent)
    , m_titles{"id",      "Тип",           "guid",
               "№",       "Дата",          "Комментарий",
               "Решение", "Решение, дата", "Решение, коммент",
               "УТМ"}
{
}

void WaybillActsTableModel::reload(int id)
{
    ListQuery::load(this, QString::fromLatin1(WaybillActsQueryFile), QStringLiteral(":id_doc"), id);
}

int WaybillActsTableModel::columnCount(const QModelIndex &parent) const
{
    // Counted from the titles, so the columns exist before the first reload() too. A valid parent
    // has none, as a table's cells have no children.
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant WaybillActsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ListQuery::header(m_titles, section, orientation, role);
}

QString WaybillActsTableModel::actTypeText(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("подтверждение");
    case 2:
        return QStringLiteral("отказ");
    case 3:
        return QStringLiteral("расхождение");
    case 10:
        return QStringLiteral("отзыв акта");
    default:
        return QStringLiteral("<неизвестный тип>");
    }
}

QString WaybillActsTableModel::conclusionText(const QVariant &conclusion, const QVariant &date)
{
    // A null conclusion counts as 0 and so reads as no answer; the date is used only for 1 and 2.
    // For example, 1 with 5 March 2020, 14:07 gives "принят, 05.03.2020 14:07".
    const int value = conclusion.isNull() ? 0 : conclusion.toInt();
    if (value != 1 && value != 2)
        return QStringLiteral("нет");
    const QString prefix = value == 1 ? QStringLiteral("принят, ") : QStringLiteral("отклонен, ");
    return prefix + DbValues::toDateTime(date).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

QString WaybillActsTableModel::utmStateText(const QVariant &state, bool unconfirmed)
{
    const ActUtmState *known = findActUtmState(state, unconfirmed);
    return known ? QString::fromUtf8(known->text) : QStringLiteral("Статус не определен");
}

QString WaybillActsTableModel::utmStateIcon(const QVariant &state, bool unconfirmed)
{
    const ActUtmState *known = findActUtmState(state, unconfirmed);
    return known ? QString::fromLatin1(known->icon) : QString();
}

QVariant WaybillActsTableModel::stored(const QModelIndex &item, int column) const
{
    // Asks the base class, because this class's data() would return the formatted text: the state
    // column, for one, displays as empty and would always read as 0.
    return QSqlQueryModel::data(index(item.row(), column), Qt::DisplayRole);
}

bool WaybillActsTableModel::isUnconfirmed(const QModelIndex &item) const
{
    return PostingLedger::isUnconfirmed(PostingLedger::Act, stored(item, ColId).toUInt(),
                                        stored(item, ColUtmState).toInt(),
                                        stored(item, ColGuid).toString());
}

QVariant WaybillActsTableModel::display(const QModelIndex &item) const
{
    const QVariant value = QSqlQueryModel::data(item, Qt::DisplayRole);
    switch (item.column()) {
    case ColType:
        return actTypeText(value.toInt());
    case ColDate:
        return DbValues::toDateTime(value).toString(QStringLiteral("dd.MM.yyyy"));
    case ColConclusion:
        return conclusionText(value, stored(item, ColConclusionDate));
    case ColUtmState:
        // The cell shows the ball alone; the state's words are in the tool tip.
        return QString();
    default:
        return value;
    }
}

QVariant WaybillActsTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return display(item);
    case Qt::ToolTipRole:
        // The tip here is the ticket's comment instead of the cell's own text, and there is none
        // when the ticket left no comment.
        if (item.column() == ColConclusion) {
            const QVariant comment = stored(item, ColTicketComment);
            return comment.isNull() ? QVariant() : OutsideText::toolTip(comment);
        }
        // Has to come before the general case below, which would take the empty display text of
        // this column.
        if (item.column() == ColUtmState)
            return utmStateText(stored(item, ColUtmState), isUnconfirmed(item));
        return OutsideText::toolTip(display(item));
    case Qt::DecorationRole:
        if (item.column() == ColUtmState) {
            const QString icon = utmStateIcon(stored(item, ColUtmState), isUnconfirmed(item));
            // States without a ball, such as a draft, and unknown ones get a null pixmap, and
            // nothing is loaded.
            return icon.isEmpty() ? QPixmap() : QPixmap::fromImage(QImage(icon));
        }
        break;
    default:
        break;
    }
    // Other roles get the base class's answer, so the edit role still gives the raw stored value.
    return QSqlQueryModel::data(item, role);
}
