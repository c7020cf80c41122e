/*
 * Turns a cash-register cheque into XML and posts it to the UTM. The seller's details come from
 * the settings, the numbers, date and bottles from the caller's BillItem. parseReply keeps the
 * acknowledgement with the receipt's url.
 */
#include "requests/sendbillrequest.h"

#include "records/billitem.h"
#include "records/conversions.h"
#include "requests/commonsendrequest.h"
#include "settings/settings.h"

const QString SendBillRequest::KeyBill = QStringLiteral("BILL");
const QString SendBillRequest::TemplatePath = QStringLiteral(":/requests/xml/bill.xml");

SendBillRequest::SendBillRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendBillRequest::url() const
{
    return baseUrl() + QStringLiteral("xml");
}

int SendBillRequest::requestType() const
{
    return Post;
}

bool SendBillRequest::buildBody()
{
    const BillItem *bill = requireRecord<BillItem>(KeyBill);
    if (!bill)
        return false;

    // Every value lands in a double-quoted attribute: the escaping covers the
    // quotes of an organisation's name as well as its ampersands.
    QStringList bottles;
    for (const BillPositionItem &position : bill->positions) {
        // The three values go into one arg() call, which replaces all the markers in a single
        // pass; with chained calls, a "%2" inside a barcode would be taken for a marker.
        bottles << QStringLiteral("<Bottle barcode=\"%1\" ean=\"%2\" price=\"%3\"/>")
                       .arg(XmlTemplate::escaped(position.pdf), XmlTemplate::escaped(position.ean),
                            moneyToString(position.price));
    }

    Settings settings;
    XmlTemplate values;
    // The bottles go through lines() and not text() because they are finished markup, already
    // escaped value by value above. A cheque without positions passes an empty list.
    values.text(QStringLiteral("@INN@"), Settings::inn())
        .text(QStringLiteral("@DATETIME@"), BillIdentity::documentDate(bill->crDate))
        .text(QStringLiteral("@KPP@"), Settings::kpp())
        .text(QStringLiteral("@CR_NO@"), QString::number(bill->crNumber))
        .text(QStringLiteral("@ADDRESS@"), Settings::orgAddress())
        .text(QStringLiteral("@ORG_NAME@"), Settings::orgName())
        .text(QStringLiteral("@BILL_NO@"), QString::number(bill->billNumber))
        .text(QStringLiteral("@SHIFT_NO@"), QString::number(bill->shiftNumber))
        .lines(QStringLiteral("@BILL@"), bottles);
    return fillTemplate(TemplatePath, values, XmlTemplate::DropEmptyLines);
}

void SendBillRequest::parseReply()
{
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
