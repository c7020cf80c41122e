/*
 * Splits the reply text on demand; a lone LF does not split, and an empty reply gives one empty
 * line.
 */
#include "requests/getresponseitemrequest.h"

GetResponseItemRequest::GetResponseItemRequest(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

QStringList GetResponseItemRequest::lines() const
{
    return replyText().split(QStringLiteral("\r\n"), Qt::KeepEmptyParts, Qt::CaseSensitive);
}
