#ifndef EXTCOMMANDRESPONSE_H
#define EXTCOMMANDRESPONSE_H

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// The reply to one external command of the maker's server, as it goes back
// to "/app/egais_command_reply".
class ExtCommandResponse
{
public:
    // The values of `status`; no others are sent.
    enum Status : int {
        StatusNone = 0, // ended without a verdict
        StatusDone = 3,
        StatusFailed = 4, // `description` holds the reason
    };

    // Exactly "data", "description", "status", "uid", "cmdUid" and "dt" (in
    // UTC, ISO 8601 with "Z"; empty when there is none).
    QVariantMap toVariantMap() const;

    QVariantMap data;
    QString description;
    int status = StatusNone;
    qint64 uid = 0;
    qint64 cmdUid = 0; // no command sets it
    QDateTime dt;
};

Q_DECLARE_METATYPE(ExtCommandResponse)

#endif // EXTCOMMANDRESPONSE_H
