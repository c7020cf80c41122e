#ifndef GETWAYBILLV3REQUEST_H
#define GETWAYBILLV3REQUEST_H

#include "records/waybillitem.h"
#include "requests/commonurlrequest.h"

// Fetches a waybill of the third EGAIS format ("WayBill_v3").
class GetWaybillV3Request : public CommonUrlRequest
{
public:
    explicit GetWaybillV3Request(const QVariantMap &parameters);

    WaybillItem waybill() const { return m_waybill; }

protected:
    void parseReply() override;

private:
    WaybillItem m_waybill;
};

#endif // GETWAYBILLV3REQUEST_H
