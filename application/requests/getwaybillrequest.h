#ifndef GETWAYBILLREQUEST_H
#define GETWAYBILLREQUEST_H

#include "records/waybillitem.h"
#include "requests/abstractrequest.h"

// Fetches a waybill of the first EGAIS format ("WayBill") from the URL given
// under "URL". Unlike the other fetches it checks nothing when prepared: a
// map without "URL" sends the request to an empty URL, which the transport
// refuses with an error text.
class GetWaybillRequest : public AbstractRequest
{
public:
    explicit GetWaybillRequest(const QVariantMap &parameters);

    // The "URL" parameter while the request is valid, else empty.
    QString url() const override;
    WaybillItem waybill() const { return m_waybill; }

protected:
    void parseReply() override;

private:
    WaybillItem m_waybill;
};

#endif // GETWAYBILLREQUEST_H
