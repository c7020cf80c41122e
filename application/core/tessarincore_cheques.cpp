// TessarinCore: the registers. Their cheques to the UTM (each posted once)
// and into the database, scans, state queries and commands.

#include "core/tessarincore.h"

#include "controllers/serverthreadscontroller.h"
#include "db/dbbillscontroller.h"
#include "logger/logcategories.h"
#include "proxylib/postedcheque.h"
#include "settings/settings.h"
#include "sys/sysutils.h"

#include <QDebug>

#include <utility>

void TessarinCore::reboot()
{
    qDebug() << "Ядро получило команду на перезагрузку";
    SysUtils::reboot();
}

void TessarinCore::shutdown()
{
    qDebug() << "Ядро получило команду на выключение";
    SysUtils::shutdown();
}

void TessarinCore::crFound()
{
    m_serviceState->setCrFound(true);
}

void TessarinCore::stateQueryFromCr()
{
    qDebug() << "Запрос статуса от ККМ";
    if (m_threadsController)
        emit m_threadsController->stateResponseToCr(*m_serviceState);
}

void TessarinCore::barcodeScanned(const QString &code)
{
    const QString upper = code.toUpper();
    qDebug().noquote() << QStringLiteral("Отсканирован штрихкод %1").arg(upper);
    if (m_threadsController)
        emit m_threadsController->sendBarcode(upper);
}

void TessarinCore::closeBillRequest(const BillItem &bill)
{
    qDebug().noquote() << QStringLiteral("Запрос на закрытие чека №%1").arg(bill.billNumber);
    // A register left waiting asks again: the cheque already waiting or on
    // its way to the UTM is answered once, with that request's verdict.
    // Posted twice, it would be a second sale.
    const BillIdentity identity = bill.identity();
    bool known = m_billsInFlight.contains(identity);
    for (const BillItem &waiting : qAsConst(m_pendingBills))
        known = known || waiting.identity() == identity;
    if (known) {
        qWarning().noquote()
            << QStringLiteral("Повторный запрос на закрытие чека №%1 ККМ %2: чек уже ждёт ответа")
                   .arg(bill.billNumber)
                   .arg(bill.crNumber);
        return;
    }
    if (answerAgain(bill))
        return;
    // The register waits for its answer and must not be refused only because
    // another exchange with the UTM waits in its event loop: the cheque goes
    // as soon as that exchange has ended, also when it is one of a longer
    // operation (the controller's turn). Once the program is closing no
    // exchange begins: it is refused at once.
    if (!isStopping() && m_utmController && !m_utmController->mayPostCheque()) {
        qDebug() << "Идёт обмен с УТМ, чек ждёт его окончания";
        m_pendingBills.append(bill);
        return;
    }
    answerBill(bill);
}

void TessarinCore::closeBillLeft(const BillItem &bill)
{
    const BillIdentity identity = bill.identity();
    for (int i = 0; i < m_pendingBills.size(); ++i) {
        if (m_pendingBills.at(i).identity() != identity)
            continue;
        // Posted now, it would be a sale the register voided.
        m_pendingBills.removeAt(i);
        qWarning().noquote() << QStringLiteral(
                                    "Чек №%1 ККМ %2 не отправлен: ККМ закрывает другой чек")
                                    .arg(bill.billNumber)
                                    .arg(bill.crNumber);
        // The register's transport waits for this verdict before the next
        // cheque goes.
        if (m_threadsController)
            emit m_threadsController->closeBill(2, QString(), QString());
        return;
    }
}

bool TessarinCore::answerAgain(const BillItem &bill)
{
    // The register did not hear its answer and asks again: the UTM has the
    // cheque, posted again it would be a second sale. This run knows the
    // signature; the bills table keeps only the URL.
    QString url;
    QString sign;
    const BillIdentity identity = bill.identity();
    const auto answered = m_allowedBills.constFind(bill.crNumber);
    if (answered != m_allowedBills.constEnd() && answered->identity == identity) {
        url = answered->url;
        sign = answered->sign;
    } else {
        DbBillsController bills;
        QString failure;
        const DbBillsController::Repeat repeat = bills.findRepeat(identity, &url, &failure);
        if (repeat != DbBillsController::Repeat::Signed) {
            // Posted before and never answered: the UTM may hold it. Posted
            // again, it could be a second sale.
            if (repeat == DbBillsController::Repeat::Unconfirmed) {
                refuseUnconfirmed(bill);
                return true;
            }
            if (repeat == DbBillsController::Repeat::None)
                return false;
            // Whether the UTM has it is not known: posted, it could be a
            // second sale. Refused, the register asks again.
            qWarning().noquote() << QStringLiteral("Чек №%1 ККМ %2 не отправлен: не удалось "
                                                   "проверить, принят ли он УТМ ранее")
                                        .arg(bill.billNumber)
                                        .arg(bill.crNumber);
            if (m_threadsController)
                emit m_threadsController->closeBill(2, QString(), QString());
            // Told once the register has its answer: the box waits for the
            // cashier.
            bills.setError(failure);
            return true;
        }
    }
    qWarning().noquote() << QStringLiteral("Повторный запрос на закрытие чека №%1 ККМ %2: чек уже "
                                           "принят УТМ, разрешение повторено")
                                .arg(bill.billNumber)
                                .arg(bill.crNumber);
    if (m_threadsController)
        emit m_threadsController->closeBill(1, url, sign);
    return true;
}

void TessarinCore::takePendingBills()
{
    // At the end of an operation (idle()) or between two of its exchanges
    // (turn()). Each cheque's own exchange ends with idle() too: the first
    // caller answers them all, in order of arrival.
    if (m_takingBills)
        return;
    m_takingBills = true;
    while (!m_pendingBills.isEmpty() && m_utmController && m_utmController->mayPostCheque())
        answerBill(m_pendingBills.takeFirst());
    m_takingBills = false;
}

void TessarinCore::answerBill(const BillItem &bill)
{
    using Posted = UtmController::Posted;
    BillItem copy = bill;
    if (isStopping()) {
        qWarning().noquote() << QStringLiteral("Чек №%1 не отправлен: программа завершает работу")
                                    .arg(bill.billNumber);
        settleBill(copy, Posted::NotSent, false);
        return;
    }
    // The register hears its verdict as soon as the UTM's answer is taken:
    // also when that happens in a stop run above the exchange's own event
    // loop, which waits for it while the register's worker still runs to
    // hear it.
    bool settled = false;
    bool unstored = false;
    bool marked = false;
    const auto settle = [this, &copy, &settled, &unstored, &marked](Posted posted) {
        if (std::exchange(settled, true))
            return;
        m_billsInFlight.removeOne(copy.identity());
        unstored = !settleBill(copy, posted, marked);
    };
    Posted posted = Posted::Refused;
    if (isWorkAllowed() && m_utmController) {
        // Marked before it goes, so that a register asking again after the
        // program died while the UTM held the cheque finds it: only the
        // UTM's answer tells whether that was a sale.
        DbBillsController bills;
        QString failure;
        if (!bills.markPosting(copy, failure)) {
            qWarning().noquote() << QStringLiteral("Чек №%1 ККМ %2 не отправлен: не удалось "
                                                   "записать его перед отправкой в УТМ")
                                        .arg(bill.billNumber)
                                        .arg(bill.crNumber);
            settle(Posted::Refused);
            // Told once the register has its answer.
            bills.setError(failure);
            return;
        }
        marked = true;
        m_billsInFlight.append(bill.identity());
        posted = m_utmController->postBill(copy, settle);
    }
    settle(posted);
    // Why, after the exchange has told its own failure.
    if (posted != Posted::Accepted)
        processDenyReason();
    // Its box waits for the cashier: only now that the exchange has ended,
    // so that the next cheque and the UTM sessions do not wait with it.
    if (unstored)
        emit serviceError(ServiceError::databaseError(
            QStringLiteral("Ошибка вставки чека в базу. См. лог .bills \r\n"
                           "Дальнейшая работа невозможна.")));
}

bool TessarinCore::settleBill(const BillItem &bill, UtmController::Posted posted, bool marked)
{
    using Posted = UtmController::Posted;
    if (posted != Posted::Accepted) {
        if (m_threadsController)
            emit m_threadsController->closeBill(2, bill.url, bill.sign);
        // The UTM may have signed it: the mark stays, a repeat is refused.
        if (posted == Posted::Unconfirmed)
            tellUnconfirmed(bill);
        else if (marked)
            DbBillsController().clearPosting(bill);
        return true;
    }
    // The UTM has the cheque: the register closes it and prints the QR code
    // also when storing fails, and hears so before an error waits for the
    // cashier.
    m_allowedBills.insert(bill.crNumber, AllowedBill{bill.identity(), bill.url, bill.sign});
    if (m_threadsController)
        emit m_threadsController->closeBill(1, bill.url, bill.sign);
    BillItem stored = bill;
    stored.idClient = Settings::clientId();
    stored.deviceDate = QDateTime::currentDateTime();
    // Unstored, the cheque keeps its mark: after a restart the register's
    // repeat is refused, not posted again.
    if (storeSignedBill(stored) >= 0) {
        if (marked)
            DbBillsController().clearPosting(bill);
        return true;
    }
    m_serviceState->setWorkRefused(true);
    return false;
}

namespace {

// The cheque as the shop finds it in EGAIS.
QString chequeText(const BillItem &bill)
{
    return DbBillsController::chequeText(bill);
}

} // namespace

void TessarinCore::tellUnconfirmed(const BillItem &bill, bool refused)
{
    const QString text
        = QStringLiteral("%1: ответ УТМ не получен, продажа могла быть зарегистрирована в ЕГАИС. "
                         "%2проверьте чек в ЕГАИС")
              .arg(chequeText(bill), refused ? QStringLiteral("ККМ получила отказ; ") : QString());
    tellCashier(text);
}

void TessarinCore::tellCashier(const QString &text)
{
    qWarning().noquote() << text;
    keepChequeNotice(ServiceMessage::crMessage(text));
}

void TessarinCore::keepChequeNotice(const ServiceMessage &message)
{
    if (!m_cashierSees)
        m_cashierNotices.append(message);
    emit serviceMessage(message);
}

QList<ServiceMessage> TessarinCore::cashierWindowOpened()
{
    m_cashierSees = true;
    if (!m_untoldMarks.isEmpty()) {
        QString failure;
        if (!DbBillsController().markTold(m_untoldMarks, failure))
            qWarning().noquote()
                << QStringLiteral("Не удалось отметить чеки без ответа УТМ как показанные: %1")
                       .arg(failure);
        m_untoldMarks.clear();
    }
    return std::exchange(m_cashierNotices, {});
}

void TessarinCore::cashierWindowClosed()
{
    m_cashierSees = false;
}

void TessarinCore::tellChequesLeftUnanswered()
{
    if (isStopping())
        return;
    DbBillsController bills;
    QString failure;
    // Told for good only once the cash-register window has shown them: a
    // run in which the cashier never opens it tells them again next time.
    const QList<BillItem> left = bills.untoldMarks(failure);
    for (const BillItem &bill : left)
        tellUnconfirmed(bill, false);
    m_untoldMarks += left;
    if (m_cashierSees)
        cashierWindowOpened();
    if (!failure.isNull())
        qWarning().noquote() << QStringLiteral("Не удалось прочитать отметки чеков без ответа "
                                               "УТМ: %1")
                                    .arg(failure);
}

void TessarinCore::refuseUnconfirmed(const BillItem &bill)
{
    const QString text
        = DbBillsController::repeatText(bill, DbBillsController::Repeat::Unconfirmed, true);
    if (m_threadsController)
        emit m_threadsController->closeBill(2, QString(), QString());
    tellCashier(text);
}

qint64 TessarinCore::storeSignedBill(const BillItem &bill)
{
    DbBillsController bills;
    const qint64 id = bills.insertBill(bill);
    // The statements let the cheque be put into the database by hand.
    if (id < 0 && lcBills().isDebugEnabled()) {
        const QStringList statements = bills.insertStatements(bill);
        for (const QString &statement : statements)
            qCDebug(lcBills).noquote() << statement;
    }
    return id;
}

void TessarinCore::incomingBillFromProxy(const QByteArray &request, const QByteArray &response)
{
    qDebug() << "Получен чек от прокси-сервера";
    BillItem bill = BillItem::fromExchange(request, response);
    if (bill.url.isEmpty() || bill.sign.isEmpty()) {
        // An answer that broke off says nothing of what the UTM did: the
        // register may have had its sale signed.
        if (!PostedCheque::isWholeAnswer(response)) {
            const QString text = QStringLiteral("%1: ответ УТМ неполон, продажа могла быть "
                                                "зарегистрирована в ЕГАИС; проверьте чек в ЕГАИС")
                                     .arg(chequeText(bill));
            tellCashier(text);
            return;
        }
        qWarning() << "Чек не подписан УТМ";
        return;
    }
    bill.idClient = Settings::clientId();
    // The register has its answer from the UTM already; the work gate is
    // not this path's to close. The road it came by stored it before the
    // register heard the answer, as a rule: it is stored once.
    DbBillsController bills;
    QString earlierUrl;
    qint64 id = -1;
    const DbBillsController::Recorded recorded = bills.recordSigned(bill, &earlierUrl, &id);
    switch (recorded) {
    case DbBillsController::Recorded::Known:
        qDebug().noquote() << QStringLiteral("Чек уже записан в БД");
        break;
    case DbBillsController::Recorded::SignedAgain: {
        const QString text = QStringLiteral("%1 подписан УТМ повторно (%2, ранее %3): продажа "
                                            "зарегистрирована в ЕГАИС дважды, повторная не "
                                            "записана; проверьте чек в ЕГАИС")
                                 .arg(chequeText(bill), bill.url, earlierUrl);
        tellCashier(text);
        break;
    }
    case DbBillsController::Recorded::Failed: {
        if (lcBills().isDebugEnabled()) {
            const QStringList statements = bills.insertStatements(bill);
            for (const QString &statement : statements)
                qCDebug(lcBills).noquote() << statement;
        }
        const QString text = QStringLiteral("Ошибка вставки чека в БД");
        qWarning().noquote() << text;
        emit serviceError(ServiceError::databaseError(text));
        break;
    }
    case DbBillsController::Recorded::Stored:
        qDebug().noquote() << QStringLiteral("Чек вставлен в БД, присвоен ID %1").arg(id);
        break;
    }
    // Unstored, a mark its road left stays: the sale is told at the next
    // start.
    if (recorded != DbBillsController::Recorded::Failed)
        bills.clearPosting(bill);
}
