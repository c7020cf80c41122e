#ifndef SENDACTUNFIXBARCODE_H
#define SENDACTUNFIXBARCODE_H

#include "requests/commonsendrequest.h"

// Releases excise marks from their form-B registrations (ActUnFixBarCode, act type 12).
// Each position names a form-B registration and lists its excise marks.
class SendActUnfixBarcode : public CommonSendRequest
{
public:
    static const QString KeyAct; // pointer to the caller's ActItem
    static const QString TemplatePath;

    explicit SendActUnfixBarcode(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

protected:
    bool buildBody() override;
};

#endif // SENDACTUNFIXBARCODE_H
