#ifndef GETWAYBILLACTREQUEST_H
#define GETWAYBILLACTREQUEST_H

#include "records/actitem.h"
#include "requests/commonurlrequest.h"

// Fetches a waybill act of the first format ("WayBillAct").
class GetWaybillActRequest : public CommonUrlRequest
{
public:
    explicit GetWaybillActRequest(const QVariantMap &parameters);

    ActItem act() const { return m_act; }

protected:
    void parseReply() override;

private:
    ActItem m_act;
};

#endif // GETWAYBILLACTREQUEST_H
