#ifndef WAYBILLSTABLEMODEL_H
#define WAYBILLSTABLEMODEL_H

#include <QDate>
#include <QHash>
#include <QSqlQueryModel>
#include <QStringList>
#include <QTimer>
#include <QVector>

// The list of the current organisation's waybills (incoming, returns and
// outgoing) with their acceptance state, the EGAIS answer, the last act,
// totals and the state on the maker's server, as the inbox shows them.
// The query's columns after the titled ones stay readable by name through
// record(row).
class WaybillsTableModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    // The columns the model formats itself.
    enum Column : int {
        ColId = 0,
        ColNumber = 2,
        ColDate = 3,
        ColAcceptState = 8,
        ColActType = 10,
        ColQtyTotal = 11,
        ColPriceTotal = 12,
        ColVolTotal = 13,
        ColIdNewDoc = 14,
        ColSync = 15
    };
    // The value a sort compares: the number behind a formatted sum or
    // volume, the display value elsewhere.
    static const int SortRole = Qt::UserRole + 1;

    // How a reload fetches the rows after the first block: all before it
    // returns, or in short blocks while the event loop turns, so that a long
    // list never stalls the window that shows it (canFetchMore() is false
    // once all are in).
    enum class Fetch { Whole, InBlocks };

    explicit WaybillsTableModel(QObject *parent = nullptr, Fetch fetch = Fetch::Whole);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;

    // The text and background of an acceptance state; the texts of the
    // states the list does not compute complete the vocabulary.
    static QString acceptStateText(int state);
    static QVariant acceptStateColor(int state);
    // The tool-tip text and the icon of a state on the maker's server.
    static QString serverStateText(int state);
    static QString serverStateIcon(int state);
    // The day a stored date names (the sort value of the date column);
    // invalid for NULL or a text that is no date.
    static QDate sortDay(const QVariant &stored);

    // The filter of the list: whether the display text of any column of the
    // row holds the text, a fixed string matched case-insensitively as Qt's
    // proxy matches it: the text given lowered whole (filterText), each
    // character of the row's texts lowered on its own. A keystroke matches
    // every row: the texts of a row are formatted once, kept lowered and
    // joined, and read ahead a block at each turn of the event loop once the
    // list is whole. A row read again unchanged (a reload, a posting) keeps
    // the texts it had. The acceptance state,
    // which the core's posting may change, is matched as it is now.
    bool rowContains(int row, const QString &text) const;
    // A typed text as rowContains() takes it.
    static QString filterText(const QString &typed);
    // Every row's texts are kept for the filter.
    bool hasFilterTexts() const;

signals:
    // A fetch in blocks has every row.
    void fetched();

public slots:
    void reload();

private:
    // What the filter keeps of a row.
    struct FilterRow
    {
        // The lowered display texts but the acceptance state's, each ended by
        // a NUL, which a typed text cannot hold.
        QString texts;
        int acceptState = 0;
        quint32 id = 0;
        // Of the stored values the texts are made of.
        size_t stored = 0;
    };
    // The texts of a row read before, and of what.
    struct KeptTexts
    {
        QString texts;
        size_t stored = 0;
    };

    void fetchBlock();
    // Keeps the rows' texts across a new query, by the waybill's id.
    void keepFilterTexts();
    // A hash of the row's stored values the filter texts are made of; 0 when
    // they cannot be read.
    size_t storedHash(int row) const;
    // A row's text as the filter keeps it: each character lowered on its own.
    static QString lowered(const QString &text);
    // Keeps the filter texts of the rows up to row (not included).
    void readFilterTexts(int row) const;
    void readFilterTextsAhead();
    int acceptState(int state, quint32 id) const;
    QVariant display(const QModelIndex &item) const;
    QVariant toolTip(const QModelIndex &item) const;
    QVariant stored(const QModelIndex &item, int column) const;
    // The listed accept state, or what it is while the core holds the
    // waybill.
    int acceptState(const QModelIndex &item) const;
    QVariant sortValue(const QModelIndex &item) const;

    QStringList m_titles;
    // The sort values of a column, read in one pass when a sort first asks:
    // a sort asks for two at each of its many comparisons, and every read
    // through the query costs a seek.
    mutable QHash<int, QVector<QVariant>> m_sortValues;
    mutable QVector<FilterRow> m_filterRows;
    // The texts of the rows of the list as read before, by id: a row the
    // new query gives unchanged takes them instead of being formatted anew.
    QHash<quint32, KeptTexts> m_keptTexts;
    Fetch m_fetch;
    QTimer m_fetchTimer;
    QTimer m_filterTextsTimer;
};

#endif // WAYBILLSTABLEMODEL_H
