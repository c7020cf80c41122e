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

bool PostedCheque::beforePosting(const QByteArray &xmlRequest, QString *told)
{
    told->clear();
    BillItem bill;
    if (!chequeOf(xmlRequest, QByteArray(), &bill))
        return true;
    DbBillsController bills;
    QString url;
    QString failure;
    if (bills.findSignedBill(bill.identity(), url, &failure)) {
        *told = QStringLiteral("%1 отправлен в УТМ повторно: он уже подписан УТМ (%2), продажа "
                               "может быть зарегистрирована дважды; проверьте чек в ЕГАИС")
                    .arg(DbBillsController::chequeText(bill), url);
    } else if (failure.isNull() && bills.findUnconfirmedBill(bill.identity(), failure)) {
        *told = QStringLiteral("%1 отправлен в УТМ повторно: он уже был отправлен в УТМ, ответ не "
                               "получен, продажа может быть зарегистрирована дважды; проверьте "
                               "чек в ЕГАИС")
                    .arg(DbBillsController::chequeText(bill));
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
        return false;
    }
    if (!told->isEmpty())
        qWarning().noquote() << *told;
    return true;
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
