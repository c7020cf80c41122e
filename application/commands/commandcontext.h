#ifndef COMMANDCONTEXT_H
#define COMMANDCONTEXT_H

#include <QObject>
#include <QString>

#include <functional>

class ActItem;
class CommandUtmController;
class FMarksItem;
class ServiceState;
class WaybillItem;

// What the external commands need of the core. A command is given the core
// as a plain QObject and reaches these operations through
// qobject_cast<CommandContext *>, which gives null for any other object.
class CommandContext : public QObject
{
    Q_OBJECT

public:
    explicit CommandContext(QObject *parent = nullptr);
    ~CommandContext() override;

    // The core's one service state, alive as long as the core.
    virtual ServiceState *serviceState() = 0;
    // Null only once the controller has been destroyed.
    virtual CommandUtmController *utmController() = 0;
    // False while the UTM answers with an FSRAR ID other than ours, or after
    // storing a cheque failed.
    virtual bool isWorkAllowed() = 0;
    // Asks the UTM for the stock; false when it was refused (within the hour,
    // work not allowed) or the UTM query failed.
    virtual bool queryStore() = 0;
    // Have the maker's API transport load the document with that server id
    // again.
    virtual void queryReloadAct(const QString &id) = 0;
    virtual void queryReloadWaybill(const QString &id) = 0;
    virtual void queryReloadActTicket(const QString &id) = 0;
    // Send the document's server state and its stored tickets again.
    virtual void resendWaybillSrvState(WaybillItem &waybill) = 0;
    virtual void resendActSrvState(ActItem &act) = 0;
    // Runs the stock upload step at once.
    virtual void resendStore() = 0;
    // Hands the marks to the maker's API transport for upload.
    virtual void sendStoreFmarks(const FMarksItem &marks) = 0;
    // Asked before a document's UTM state is set from outside the core's
    // sending: what the UTM answered to the document's last POST, when it
    // is still owed to the row, is written first, so that it can never
    // overwrite the state set now. False when the row must be left alone:
    // the core is posting the document, or that answer still cannot be
    // written.
    virtual bool mayChangeUtmState(bool waybill, quint32 id) = 0;
    // Runs `post` with the act of that id held as being posted, as the
    // core's own posts hold theirs: meanwhile no window deletes it, sends it
    // again or shows it as a sending not confirmed.
    virtual void whilePostingAct(quint32 id, const std::function<void()> &post) = 0;

private:
    Q_DISABLE_COPY(CommandContext)
};

#endif // COMMANDCONTEXT_H
