#ifndef GETWAYBILLACTV3REQUEST_H
#define GETWAYBILLACTV3REQUEST_H

#include "records/actitem.h"
#include "requests/commonurlrequest.h"

// Fetches a waybill act of the third format ("WayBillAct_v3").
class GetWaybillActV3Request : public CommonUrlRequest
{
public:
    explicit GetWaybillActV3Request(const QVariantMap &parameters);

    ActItem act() const { return m_act; }

protected:
    void parseReply() override;

private:
    ActItem m_act;
};

#endif // GETWAYBILLACTV3REQUEST_H
