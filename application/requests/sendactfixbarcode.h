#ifndef SENDACTFIXBARCODE_H
#define SENDACTFIXBARCODE_H

#include "requests/commonsendrequest.h"

// Fixes excise marks to form-B registrations of the stock (ActFixBarCode, act type 11).
// Each position names a form-B registration and lists its excise marks.
class SendActFixBarcode : public CommonSendRequest
{
public:
    static const QString KeyAct; // pointer to the caller's ActItem
    static const QString TemplatePath;

    explicit SendActFixBarcode(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

protected:
    bool buildBody() override;
};

#endif // SENDACTFIXBARCODE_H
