#ifndef COMMANDUTMCONTROLLER_H
#define COMMANDUTMCONTROLLER_H

#include <QObject>
#include <QString>

#include <functional>

class ActItem;

// The UTM requests that external commands send. Each is one synchronous
// exchange with the UTM and returns whether the UTM took it; a document
// posted says what became of it.
class CommandUtmController : public QObject
{
    Q_OBJECT

public:
    explicit CommandUtmController(QObject *parent = nullptr);
    ~CommandUtmController() override;

    // What became of a document posted to the UTM.
    enum class Posted {
        // The UTM took it and answered with a url, now the document's guid.
        Accepted,
        // The UTM refused it (an error status, or a whole answer without a
        // url), or it could not be sent (its document not built, its waybill
        // missing, another exchange running).
        Refused,
        // The whole request reached the UTM and no answer the UTM completed
        // came back (UtmTransport::answerLost, or a 200 that cannot be read):
        // whether the UTM holds it is not known.
        Unconfirmed,
        // The program is closing: nothing of it reached the UTM (refused, or
        // given up by the quit of the event loop), and it is as it was, to go
        // at the next start.
        NotSent,
    };

    // QueryResendDoc: have EGAIS send the waybill with that registration id
    // again.
    virtual bool queryResendWaybill(const QString &wbRegId) = 0;
    // QueryClients_v2: the organisations whose parameter has that value.
    virtual bool queryOrganization(const QString &param, const QString &value) = 0;
    // QueryAP_v2: the products whose parameter has that value.
    virtual bool queryProduction(const QString &param, const QString &value) = 0;
    // QueryRestBCode: the excise marks on stock.
    virtual bool queryRestBarcodes(const QString &param, const QString &value) = 0;
    // The act as the UTM document of its type.
    virtual Posted sendAct(ActItem &act) = 0;
    // Told once what became of a posted act, as soon as its exchange knows
    // it: before anything else is asked of the UTM (the outbox listing that
    // follows an act, a cheque waiting for the controller), so that the
    // caller stores it within the exchange. The act carries the guid once
    // the UTM took it.
    using ActPosted = std::function<void(Posted posted, const ActItem &act)>;
    // As sendAct; the outcome is returned and told to `posted`. Here, told
    // once sendAct has returned.
    virtual Posted postAct(ActItem &act, const ActPosted &posted);
    // True while an exchange with the UTM is under way: only one runs at a
    // time, and a request made meanwhile is refused without being sent.
    virtual bool isBusy() const = 0;

private:
    Q_DISABLE_COPY(CommandUtmController)
};

#endif // COMMANDUTMCONTROLLER_H
