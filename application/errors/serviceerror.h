#ifndef SERVICEERROR_H
#define SERVICEERROR_H

#include "errors/servicemessage.h"

// A failure of one service. Made from a service id and a text it writes a
// warning to the log at once; default-made and copied ones write nothing.
class ServiceError : public ServiceMessage
{
public:
    ServiceError() = default;
    ServiceError(int serviceId, const QString &message);

    void writeToLog() const;

    static ServiceError crError(const QString &text);
    static ServiceError serverError(const QString &text);
    static ServiceError utmError(const QString &text);
    static ServiceError databaseError(const QString &text);
    static ServiceError coreError(const QString &text);
};

Q_DECLARE_METATYPE(ServiceError)

#endif // SERVICEERROR_H
