#include "proxylib/postedcheque.h"

#include "db/dbbillscontroller.h"
#include "records/billitem.h"
#include "settings/settings.h"

#include <QDebug>
#include <QXmlStreamReader>

namespace {

// The cheque of the request's XML; false for what is no cheque.
bool chequeOf(const QByteArray &xmlRequest, const QByteArray &xmlResponse, BillItem *bill)
{
    // Before it goes there is no answer to read (nor to log as broken).
    if (xmlResponse.isEmpty()) {
        QXmlStreamReader reader(xmlRequest);
        *bill = BillItem::fromXml(reader);
    } else {
        *bill = BillItem::fromExchange(xmlRequest, xmlResponse);
    }
    return !bill->identity().isNull() && (bill->crNumber != 0 || bill->billNumber != 0);
}

} // namespace

PostedCheque::Before PostedCheque::beforePosting(const QByteArray &xmlRequest, bool mayRefuse,
                                                 QString *told)
{
    told->clear();
    BillItem bill;
    if (!chequeOf(xmlRequest, QByteArray(), &bill))
        return Before::Post;
    DbBillsController bills;
    QString url;
    QString failure;
    const DbBillsController::Repeat repeat = bills.findRepeat(bill.identity(), &url, &failure);
    // Not known to be no repeat (the look-up failed): posted, it could be a
    // second sale, as a known repeat could.
    const bool repeated = repeat != DbBillsController::Repeat::None;
    if (repeat == DbBillsController::Repeat::Unchecked)
        qWarning().noquote() << QStringLiteral("Не удалось проверить, отправлялся ли чек №%1 "
                                               "ККМ %2 в УТМ: %3")
                                    .arg(bill.billNumber)
                                    .arg(bill.crNumber)
                                    .arg(failure);
    if (repeated)
        *told = DbBillsController::repeatText(bill, repeat, mayRefuse, url);
    if (repeated && mayRefuse) {
        qWarning().noquote() << *told;
        return Before::Refuse;
    }
    if (!bills.markPosting(bill, failure)) {
        // Off the record, a sale the UTM signed could be lost without a
        // trace: the cheque does not go, as on the serial road.
        qWarning().noquote() << QStringLiteral("Не удалось записать чек №%1 ККМ %2 перед "
                                               "отправкой в УТМ: %3")
                                    .arg(bill.billNumber)
                                    .arg(bill.crNumber)
                                    .arg(failure);
        *told = QStringLiteral("%1 не отправлен в УТМ: не удалось записать его в БД, продажа "
                               "не зарегистрирована")
                    .arg(DbBillsController::chequeText(bill));
        qWarning().noquote() << *told;
        return Before::Unrecorded;
    }
    if (!told->isEmpty())
        qWarning().noquote() << *told;
    return Before::Post;
}

QByteArray PostedCheque::refusalAnswer(const QString &text)
{
    const QByteArray body
        = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<A><error>"
        + text.toHtmlEscaped().toUtf8() + "</error><ver>2</ver></A>";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/xml;charset=UTF-8\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void PostedCheque::notSent(const QByteArray &xmlRequest)
{
    BillItem bill;
    if (chequeOf(xmlRequest, QByteArray(), &bill))
        DbBillsController().dropMark(bill);
}

void PostedCheque::answered(const QByteArray &xmlRequest, const QByteArray &xmlResponse)
{
    BillItem bill;
    if (!chequeOf(xmlRequest, xmlResponse, &bill))
        return;
    DbBillsController bills;
    if (bill.url.isEmpty() || bill.sign.isEmpty()) {
        // Refused by the UTM: no sale. A broken answer says nothing of it.
        if (isWholeAnswer(xmlResponse))
            bills.clearPosting(bill);
        return;
    }
    bill.idClient = Settings::clientId();
    // Unstored, the mark stays: the sale is told at the next start.
    if (bills.recordSigned(bill) != DbBillsController::Recorded::Failed)
        bills.clearPosting(bill);
}

bool PostedCheque::isWholeAnswer(const QByteArray &xmlResponse)
{
    if (xmlResponse.trimmed().isEmpty())
        return false;
    QXmlStreamReader reader(xmlResponse);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}
