#ifndef SERVICEMESSAGE_H
#define SERVICEMESSAGE_H

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// A status message of one service (cash-register transport, maker-server
// transport, UTM transport, database, core) for the status bar, a message
// box and the log. Its time is fixed when it is made; copies carry it along.
class ServiceMessage
{
public:
    // Service ids; any other id is an unknown service.
    enum Service {
        CashRegisterService = 0,
        ServerService = 1,
        UtmService = 2,
        DatabaseService = 3,
        CoreService = 4,
        NoService = 6
    };

    ServiceMessage();
    ServiceMessage(int serviceId, const QString &message, bool isProlonged, bool isModal);

    QString serviceName() const;
    QVariantMap toVariantMap() const;

    // The Russian name of a service id.
    static QString serviceNameOf(int serviceId);

    static ServiceMessage crMessage(const QString &text, bool isProlonged = false);
    static ServiceMessage serverMessage(const QString &text, bool isProlonged = false);
    static ServiceMessage utmMessage(const QString &text, bool isProlonged = false);
    static ServiceMessage databaseMessage(const QString &text, bool isProlonged = false);
    static ServiceMessage coreMessage(const QString &text, bool isProlonged = false);
    static ServiceMessage crModalMessage(const QString &text);
    static ServiceMessage serverModalMessage(const QString &text);
    static ServiceMessage utmModalMessage(const QString &text);
    static ServiceMessage databaseModalMessage(const QString &text);
    static ServiceMessage coreModalMessage(const QString &text);
    // A box of the core that nothing waits for (DialogSeam::notice).
    static ServiceMessage coreNotice(const QString &text);

    int serviceId = NoService;
    QDateTime msgDate;
    QString message;
    // A lasting, busy state: the main window runs its progress bar meanwhile.
    bool isProlonged = false;
    // To be shown in a modal box titled with the service name.
    bool isModal = false;
    // With isModal: the box is left to the user, nothing waits for it.
    bool isNotice = false;
};

QString serviceName(const ServiceMessage &message);

Q_DECLARE_METATYPE(ServiceMessage)

#endif // SERVICEMESSAGE_H
