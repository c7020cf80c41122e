#ifndef UTMSTOREDITEM_H
#define UTMSTOREDITEM_H

#include <QDateTime>
#include <QString>

// The state of a document towards the UTM. Document records sent to or
// received from the UTM embed it as a base.
class UtmStoredItem
{
public:
    enum UtmState {
        // Not yet sent; the state of a new record.
        NotSent = 0,
        SentToUtm = 1,
        ProcessedInUtm = 2,
        SendFailed = 3,
        LoadedFromUtm = 4,
        UtmDraft = 5,
        // Never stored: the result of sending a waybill that is not in the
        // database.
        NotInDatabase = 100,
        // Never stored either: the result of sending a waybill whose whole
        // request reached the UTM and whose answer was lost; the row keeps
        // the mark, a sending not confirmed.
        SendUnconfirmed = 101,
        // Never stored either: the result of sending a waybill the program
        // itself refused to post for what the user corrects in its window
        // (a product changed in the directory, marks gone from the stock);
        // the row is a draft again, opened from the list and sent again.
        ReturnedToDraft = 102
    };

    UtmStoredItem();

    bool operator==(const UtmStoredItem &other) const;
    bool operator!=(const UtmStoredItem &other) const { return !(*this == other); }

    // The text that the list of a waybill's acts shows for a state.
    static QString utmStateText(qint32 state);

    qint32 utmState; // a UtmState
    QString utmUrl;
    QDateTime utmStateDate;
};

#endif // UTMSTOREDITEM_H
