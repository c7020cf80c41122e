#include "forms/waybillstablemodel.h"

#include "core/postingledger.h"
#include "db/dbconnector.h"
#include "db/dblistquery.h"
#include "db/dbvalues.h"
#include "forms/listquery.h"
#include "forms/outsidetext.h"
#include "forms/unconfirmedsending.h"
#include "settings/settings.h"

#include <QColor>
#include <QDate>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

const char WaybillsQueryFile[] = ":/sql/sql/waybills.sql";
// How long one block of the fetch may hold the window's thread before the
// event loop turns again: well under what a user feels as a stall.
const qint64 FetchBlockMs = 20;

struct WaybillAcceptState
{
    const char *text;
    QRgb background;
};

const WaybillAcceptState WaybillAcceptStates[]
    = {{"новая", qRgb(220, 220, 220)},
       {"в работе", qRgb(237, 255, 162)},
       {"проведена", qRgb(145, 186, 96)},
       {"отклонена", qRgb(203, 146, 127)},
       {"отозвана", qRgb(178, 161, 255)},
       {"черновик", qRgb(220, 220, 220)},
       {"отправлена", qRgb(237, 255, 162)},
       {"ошибка отправки", qRgb(203, 94, 94)},
       {"в очереди", qRgb(237, 255, 162)},
       {"отправлена в УТМ", qRgb(237, 255, 162)},
       {"акт отозван", qRgb(237, 255, 162)},
       {"ожид. решения", qRgb(237, 255, 162)},
       {UnconfirmedSending::Text, UnconfirmedSending::Background}};
const int WaybillAcceptStateCount
    = int(sizeof(WaybillAcceptStates) / sizeof(WaybillAcceptStates[0]));
// The states the list query gives a waybill whose row holds the mark
// without a guid, and one sent that has no ticket or act yet.
const int UnconfirmedWaybill = 12;
const int WaybillSent = 6;

struct WaybillServerState
{
    int state;
    const char *text;
    const char *icon;
};

const WaybillServerState WaybillServerStates[]
    = {{0, "Ожидает отправки на сервер", ":/images/clock"},
       {1, "Обработана на сервере", ":/images/sync_green"},
       {2, "Ошибка загрузки", ":/images/sync_red"},
       {3, "Получена на сервере", ":/images/sync_white"},
       {4, "Отправлена на сервер", ":/images/sync_white"},
       {11, "Получена с сервера", ":/images/sync_blue_yellow"},
       {12, "Ошибка обработки", ":/images/sync_blue_warn"},
       {14, "Отправлена в УТМ", ":/images/sync_blue_yellow"},
       {15, "Обработана в УТМ", ":/images/sync_blue_green"},
       {99, "Не готова к отправке", ":/images/clock"},
       {100, "Черновик", ":/images/edit"}};

const WaybillServerState *findWaybillServerState(int state)
{
    for (const WaybillServerState &known : WaybillServerStates) {
        if (known.state == state)
            return &known;
    }
    return nullptr;
}

} // namespace

WaybillsTableModel::WaybillsTableModel(QObject *parent, Fetch fetch)
    : QSqlQueryModel(parent)
    , m_titles{"ID",
               "Тип",
               "№",
               "Дата",
               "Отправитель",
               "ИНН",
               "КПП",
               "Получатель",
               "Статус",
               "Ответ",
               "Акт",
               "Общ. кол.",
               "Сумма",
               "Объем, дал.",
               "id_new_doc",
               "Синхр.",
               "Дата изм. статуса"}
    , m_fetch(fetch)
{
    // Before the views and proxies hear of the new rows.
    connect(this, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_sortValues.clear();
        keepFilterTexts();
    });
    // Zero interval: the next block as soon as the events waiting meanwhile
    // are handled.
    m_fetchTimer.setInterval(0);
    connect(&m_fetchTimer, &QTimer::timeout, this, &WaybillsTableModel::fetchBlock);
    m_filterTextsTimer.setInterval(0);
    connect(&m_filterTextsTimer, &QTimer::timeout, this, &WaybillsTableModel::readFilterTextsAhead);
    reload();
}

void WaybillsTableModel::reload()
{
    Settings settings;
    QSqlQuery query;
    // Read in blocks, on the thread's connection for such lists: between
    // blocks the read stays open, and the thread's writes meanwhile, on its
    // own connection, still wait their turn beside the other threads'.
    const DbConnector::Connection connection = m_fetch == Fetch::InBlocks
        ? DbConnector::Connection::ListInBlocks
        : DbConnector::Connection::Work;
    if (!DbListQuery::run(DbConnector(connection).database(),
                          QString::fromLatin1(WaybillsQueryFile),
                          {{QStringLiteral(":id_client"), int(Settings::clientId())}}, query))
        return;
    // A failed query gives the model no rows. The model takes the first
    // block itself; SQLite reports no row count, so the rest are fetched
    // here for the proxy's sort and filter to see them all (a view asks only
    // for the rows it scrolls to).
    setQuery(query);
    if (m_fetch == Fetch::Whole) {
        while (canFetchMore())
            fetchMore();
    }
    if (canFetchMore()) {
        m_fetchTimer.start();
    } else {
        m_fetchTimer.stop();
        m_filterTextsTimer.start();
    }
}

void WaybillsTableModel::fetchBlock()
{
    QElapsedTimer block;
    block.start();
    while (canFetchMore() && block.elapsed() < FetchBlockMs)
        fetchMore();
    // Read again, most rows find the texts they had: taken with the rows
    // in the same turn, they are whole when the list is, and a keystroke
    // then reads none.
    const int rows = rowCount();
    while (!m_keptTexts.isEmpty() && m_filterRows.size() < rows
           && block.elapsed() < 2 * FetchBlockMs)
        readFilterTexts(qMin(rows, m_filterRows.size() + 64));
    if (!canFetchMore()) {
        m_fetchTimer.stop();
        m_filterTextsTimer.start();
        emit fetched();
    }
}

void WaybillsTableModel::readFilterTextsAhead()
{
    QElapsedTimer block;
    block.start();
    const int rows = rowCount();
    while (m_filterRows.size() < rows && block.elapsed() < FetchBlockMs)
        readFilterTexts(qMin(rows, m_filterRows.size() + 64));
    if (m_filterRows.size() >= rows)
        m_filterTextsTimer.stop();
}

void WaybillsTableModel::keepFilterTexts()
{
    // Every row read: what the last list held is what the next one may
    // hold. Else the rows not read yet keep what they had before.
    if (!canFetchMore() && m_filterRows.size() == rowCount())
        m_keptTexts.clear();
    for (const FilterRow &row : qAsConst(m_filterRows))
        m_keptTexts.insert(row.id, KeptTexts{row.texts, row.stored});
    m_filterRows.clear();
}

size_t WaybillsTableModel::storedHash(int row) const
{
    // One seek for the row, where the model's data() seeks for each value.
    QSqlQuery rows = query();
    if (!rows.seek(row))
        return 0;
    size_t hash = 0;
    const int columns = columnCount();
    for (int column = 0; column < columns; ++column) {
        if (column == ColAcceptState)
            continue;
        const QVariant value = rows.value(column);
        size_t part = 0;
        if (value.isNull())
            part = 0x5bd1e995;
        else if (value.type() == QVariant::LongLong || value.type() == QVariant::Int)
            part = qHash(value.toLongLong());
        else
            part = qHash(value.toString()) ^ 1;
        hash ^= part + 0x9e3779b9 + (hash << 6) + (hash >> 2);
    }
    // Never 0, which stands for values not read.
    return hash | 1;
}

bool WaybillsTableModel::hasFilterTexts() const
{
    return !canFetchMore() && m_filterRows.size() == rowCount();
}

QString WaybillsTableModel::lowered(const QString &text)
{
    // Character by character, as Qt's fixed-string match compares a text
    // with its pattern ignoring case.
    QString result = text;
    for (QChar &c : result)
        c = c.toLower();
    return result;
}

QString WaybillsTableModel::filterText(const QString &typed)
{
    // Whole, as Qt lowers the pattern: a letter whose lower case is longer
    // than itself (the Turkish dotted I) matches only that longer text.
    return typed.toLower();
}

void WaybillsTableModel::readFilterTexts(int row) const
{
    // Rows fetched since are appended; a new query has emptied the lot.
    if (m_filterRows.size() > rowCount())
        m_filterRows.clear();
    const int columns = columnCount();
    for (int next = m_filterRows.size(); next < row; ++next) {
        FilterRow kept;
        const QModelIndex first = index(next, 0);
        kept.acceptState = stored(first, ColAcceptState).toInt();
        kept.id = stored(first, ColId).toUInt();
        kept.stored = storedHash(next);
        // Formatted before of the same values: the same texts.
        const auto before = m_keptTexts.constFind(kept.id);
        if (kept.stored != 0 && before != m_keptTexts.cend() && before->stored == kept.stored) {
            kept.texts = before->texts;
            m_filterRows.append(kept);
            continue;
        }
        for (int column = 0; column < columns; ++column) {
            if (column == ColAcceptState)
                continue;
            kept.texts += lowered(display(index(next, column)).toString());
            kept.texts += QChar(0);
        }
        m_filterRows.append(kept);
    }
}

bool WaybillsTableModel::rowContains(int row, const QString &text) const
{
    if (row < 0 || row >= rowCount())
        return false;
    if (row >= m_filterRows.size() || m_filterRows.size() > rowCount())
        readFilterTexts(row + 1);
    // A NUL ends each text kept: a text holding one is matched in each
    // column's text on its own.
    if (text.contains(QChar(0))) {
        for (int column = 0; column < columnCount(); ++column) {
            if (WaybillsTableModel::lowered(display(index(row, column)).toString()).contains(text))
                return true;
        }
        return false;
    }
    const FilterRow &kept = m_filterRows.at(row);
    if (kept.texts.contains(text))
        return true;
    // As the state is now: one of a few texts, lowered once.
    static const QStringList loweredStates = [] {
        QStringList texts;
        for (int state = 0; state < WaybillAcceptStateCount; ++state)
            texts << WaybillsTableModel::lowered(acceptStateText(state));
        return texts;
    }();
    const int state = acceptState(kept.acceptState, kept.id);
    const QString stateText = state >= 0 && state < loweredStates.size()
        ? loweredStates.at(state)
        : WaybillsTableModel::lowered(acceptStateText(state));
    return stateText.contains(text);
}

int WaybillsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant WaybillsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ListQuery::header(m_titles, section, orientation, role);
}

QString WaybillsTableModel::acceptStateText(int state)
{
    if (state < 0 || state >= WaybillAcceptStateCount)
        return QStringLiteral("Статус %1").arg(state);
    return QString::fromUtf8(WaybillAcceptStates[state].text);
}

QVariant WaybillsTableModel::acceptStateColor(int state)
{
    if (state < 0 || state >= WaybillAcceptStateCount)
        return QVariant();
    return QColor(WaybillAcceptStates[state].background);
}

QString WaybillsTableModel::serverStateText(int state)
{
    const WaybillServerState *known = findWaybillServerState(state);
    return known ? QString::fromUtf8(known->text) : QString();
}

QString WaybillsTableModel::serverStateIcon(int state)
{
    const WaybillServerState *known = findWaybillServerState(state);
    return known ? QString::fromLatin1(known->icon) : QString();
}

QVariant WaybillsTableModel::stored(const QModelIndex &item, int column) const
{
    return QSqlQueryModel::data(index(item.row(), column), Qt::DisplayRole);
}

int WaybillsTableModel::acceptState(const QModelIndex &item) const
{
    return acceptState(stored(item, ColAcceptState).toInt(), stored(item, ColId).toUInt());
}

int WaybillsTableModel::acceptState(int state, quint32 id) const
{
    // The row cannot tell a post under way from one cut short: the core's
    // ledger can.
    if (state == UnconfirmedWaybill && PostingLedger::heldNow(PostingLedger::Waybill, id))
        return WaybillSent;
    return state;
}

QVariant WaybillsTableModel::display(const QModelIndex &item) const
{
    const QVariant value = QSqlQueryModel::data(item, Qt::DisplayRole);
    switch (item.column()) {
    case ColDate:
        return DbValues::toDateTime(value).toString("dd.MM.yyyy");
    case ColAcceptState:
        return acceptStateText(acceptState(item));
    case ColPriceTotal:
        return ListQuery::fixed(double(value.toLongLong()) / 100, 2);
    case ColVolTotal:
        return ListQuery::fixed(double(value.toLongLong()) / 10000, 3);
    case ColSync:
        return QVariant();
    default:
        return value;
    }
}

QVariant WaybillsTableModel::toolTip(const QModelIndex &item) const
{
    switch (item.column()) {
    case ColNumber:
        if (!stored(item, ColIdNewDoc).isNull())
            return QStringLiteral("Есть новая версия данной накладной");
        return display(item);
    case ColAcceptState:
        return record(item.row()).value("ticket_comment");
    case ColSync: {
        const QSqlRecord row = record(item.row());
        return QStringLiteral("%1\r\n%2\r\n%3")
            .arg(
                DbValues::stampToDateTime(row.value("status_date")).toString("dd.MM.yyyy hh:mm:ss"),
                serverStateText(stored(item, ColSync).toInt()), row.value("srv_id").toString());
    }
    default:
        return display(item);
    }
}

// The day of a stored date, for sorting: a sort compares it for every pair
// of rows, so the usual ISO text is read by hand, not by a format parser.
QDate WaybillsTableModel::sortDay(const QVariant &stored)
{
    const QDate day = QDate::fromString(stored.toString().trimmed().left(10), Qt::ISODate);
    return day.isValid() ? day : DbValues::toDateTime(stored).date();
}

QVariant WaybillsTableModel::sortValue(const QModelIndex &item) const
{
    const int column = item.column();
    if (column == ColPriceTotal || column == ColVolTotal)
        return stored(item, column).toLongLong();
    if (column == ColDate)
        return sortDay(stored(item, column));
    return display(item);
}

QVariant WaybillsTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid())
        return QVariant();
    const int column = item.column();
    switch (role) {
    case Qt::DisplayRole:
        return display(item);
    case Qt::ToolTipRole:
        return OutsideText::toolTip(toolTip(item));
    case Qt::TextAlignmentRole:
        if (column == ColQtyTotal || column == ColPriceTotal || column == ColVolTotal)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (column == ColDate || column == ColAcceptState || column == ColActType
            || column == ColSync)
            return int(Qt::AlignHCenter | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        if (column == ColAcceptState)
            return acceptStateColor(acceptState(item));
        break;
    case Qt::DecorationRole:
        if (column == ColSync) {
            const QString icon = serverStateIcon(stored(item, column).toInt());
            return icon.isEmpty() ? QPixmap() : QPixmap::fromImage(QImage(icon));
        }
        break;
    case SortRole: {
        // Rows fetched since are appended; a new query has emptied the lot.
        QVector<QVariant> &values = m_sortValues[column];
        const int rows = rowCount();
        if (values.size() > rows)
            values.clear();
        for (int row = values.size(); row < rows; ++row)
            values.append(sortValue(index(row, column)));
        return values.value(item.row());
    }
    default:
        break;
    }
    return QSqlQueryModel::data(item, role);
}
