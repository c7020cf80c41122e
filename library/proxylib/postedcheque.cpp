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

// An HTTP answer of that status line carrying the XML whole.
QByteArray httpAnswer(const QByteArray &statusLine, const QByteArray &xml)
{
    return statusLine + "\r\nContent-Type: text/xml;charset=UTF-8\r\nContent-Length: "
        + QByteArray::number(xml.size()) + "\r\n\r\n" + xml;
}

// An answer in the UTM's own form: its answer document, as the register
// reads a receipt or a refusal.
QByteArray utmAnswer(const QByteArray &status, const QByteArray &content)
{
    return httpAnswer("HTTP/1.1 " + status,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<A>" + content
                          + "<ver>2</ver></A>");
}

} // namespace

PostedCheque::Before PostedCheque::beforePosting(const QByteArray &xmlRequest, bool mayRefuse,
                                                 QString *told, QByteArray *answer)
{
    told->clear();
    if (answer)
        answer->clear();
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
    if (repeat == DbBillsController::Repeat::Signed && mayRefuse) {
        // The register did not hear the UTM's answer: it hears it again.
        qWarning().noquote() << QStringLiteral("Повторный запрос на закрытие чека №%1 ККМ %2: "
                                               "чек уже принят УТМ, разрешение повторено")
                                    .arg(bill.billNumber)
                                    .arg(bill.crNumber);
        if (answer)
            *answer = utmAnswer("200 OK",
                                "<url>" + url.toHtmlEscaped().toUtf8() + "</url><sign></sign>");
        return Before::Answer;
    }
    if (repeated)
        *told = DbBillsController::repeatText(bill, repeat, mayRefuse, url);
    if (repeated && mayRefuse) {
        qWarning().noquote() << *told;
        if (answer)
            *answer = utmAnswer("400 Bad Request",
                                "<error>" + told->toHtmlEscaped().toUtf8() + "</error>");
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

QByteArray PostedCheque::framedAnswer(const QByteArray &came, const QByteArray &xmlAnswer)
{
    const int lineEnd = came.indexOf("\r\n");
    const QByteArray statusLine = came.startsWith("HTTP/") && lineEnd > 0
        ? came.left(lineEnd)
        : QByteArray("HTTP/1.1 200 OK");
    return httpAnswer(statusLine, xmlAnswer);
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
