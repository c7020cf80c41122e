#ifndef SERVERSYNCEDITEM_H
#define SERVERSYNCEDITEM_H

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>

// The state of a document on its way to and from the maker's server. Document
// records that the server knows embed it as their first base.
class ServerSyncedItem
{
public:
    enum DocState {
        // A local document ready to go to the server; the state of a new record.
        ReadyToSend = 0,
        ProcessedOnServer = 1,
        LoadFailedOnServer = 2,
        ReceivedOnServer = 3,
        SentToServer = 4,
        // States of a document made on the server.
        ServerDocToSend = 10,
        ReceivedFromServer = 11,
        ProcessingFailed = 12,
        ServerDocState13 = 13,
        ServerDocSentToUtm = 14,
        ServerDocProcessedInUtm = 15,
        // Local documents not yet for the server.
        NotReadyToSend = 99,
        Draft = 100
    };

    ServerSyncedItem();

    bool operator==(const ServerSyncedItem &other) const;
    bool operator!=(const ServerSyncedItem &other) const { return !(*this == other); }

    // The text that the document lists show for a state; empty for a state
    // without one.
    static QString statusText(qint32 state);
    // Whether a document in that server state was made on the maker's
    // server (10 to 15), whose sending to the UTM the server is told of.
    // Every other state is a document of this workstation's (0 to 4, which
    // the document queue takes to the server itself; 99 and 100, not for
    // the server yet).
    static bool isMadeOnServer(qint32 state);

    // A server id as the server's JSON gives it. Qt would round a number
    // that is not whole (1.5 to 2) and so name a document the server never
    // named: such a number gives 0, which names none. Text and whole
    // numbers convert as Qt converts them.
    static qint64 serverId(const QVariant &value);

    qint32 status; // a DocState
    QDateTime stateDate;
    qint64 id; // the document's id on the server
    qint64 objVersion;
};

Q_DECLARE_METATYPE(ServerSyncedItem::DocState)

#endif // SERVERSYNCEDITEM_H
