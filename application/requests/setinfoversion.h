#ifndef SETINFOVERSION_H
#define SETINFOVERSION_H

#include "requests/commonsendrequest.h"

// Tells EGAIS which waybill format the organisation takes (InfoVersionTTN):
// "VERSION" 1, 2 or 3 for WayBill, WayBill_v2 or WayBill_v3.
class SetInfoVersion : public CommonSendRequest
{
public:
    static const QString KeyVersion;
    static const QString TemplatePath;

    explicit SetInfoVersion(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

protected:
    bool buildBody() override;
    // Without the url of its answer the query is not taken (rejectWithoutUrl).
    void parseReply() override;
};

#endif // SETINFOVERSION_H
