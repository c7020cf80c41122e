#ifndef RESTBARCODESREQUEST_H
#define RESTBARCODESREQUEST_H

#include "requests/commonsendrequest.h"

// Asks EGAIS for the excise marks registered on a form-B registration
// (QueryRestBCode), by the query parameter "ФОРМА2" with the registration id.
class RestBarcodesRequest : public CommonSendRequest
{
public:
    static const QString KeyParam; // the EGAIS query parameter name
    static const QString KeyValue; // its value
    static const QString TemplatePath;

    explicit RestBarcodesRequest(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

protected:
    bool buildBody() override;
    // Without the url of its answer the query is not taken (rejectWithoutUrl).
    void parseReply() override;
};

#endif // RESTBARCODESREQUEST_H
