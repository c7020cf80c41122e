/*
 * Issues a Delete on the inherited URL, with exchange logging off.
 */
#include "requests/deleterequest.h"

DeleteRequest::DeleteRequest(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
    setLogExchange(false);
}

int DeleteRequest::requestType() const
{
    return Delete;
}
