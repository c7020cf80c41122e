#ifndef GETWAYBILLV2REQUEST_H
#define GETWAYBILLV2REQUEST_H

#include "records/waybillitem.h"
#include "requests/commonurlrequest.h"

// Fetches a waybill of the second EGAIS format ("WayBill_v2").
class GetWaybillV2Request : public CommonUrlRequest
{
public:
    explicit GetWaybillV2Request(const QVariantMap &parameters);

    WaybillItem waybill() const { return m_waybill; }

protected:
    void parseReply() override;

private:
    WaybillItem m_waybill;
};

#endif // GETWAYBILLV2REQUEST_H
