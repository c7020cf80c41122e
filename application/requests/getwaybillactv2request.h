#ifndef GETWAYBILLACTV2REQUEST_H
#define GETWAYBILLACTV2REQUEST_H

#include "records/actitem.h"
#include "requests/commonurlrequest.h"

// Fetches a waybill act of the second format ("WayBillAct_v2").
class GetWaybillActV2Request : public CommonUrlRequest
{
public:
    explicit GetWaybillActV2Request(const QVariantMap &parameters);

    ActItem act() const { return m_act; }

protected:
    void parseReply() override;

private:
    ActItem m_act;
};

#endif // GETWAYBILLACTV2REQUEST_H
