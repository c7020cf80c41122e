#ifndef COMMANDUTMCONTROLLER_H
#define COMMANDUTMCONTROLLER_H

#include <QObject>
#include <QString>

class ActItem;

// The UTM requests that external commands send. Each is one synchronous
// exchange with the UTM and returns whether the UTM took it.
class CommandUtmController : public QObject
{
    Q_OBJECT

public:
    explicit CommandUtmController(QObject *parent = nullptr);
    ~CommandUtmController() override;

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
    virtual bool sendAct(ActItem &act) = 0;
    // True while an exchange with the UTM is under way: only one runs at a
    // time, and a request made meanwhile is refused without being sent.
    virtual bool isBusy() const = 0;

private:
    Q_DISABLE_COPY(CommandUtmController)
};

#endif // COMMANDUTMCONTROLLER_H
