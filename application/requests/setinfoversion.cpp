/*
 * Posts the chosen waybill format to InfoVersionTTN by mapping a number to its type name, then
 * insists that the reply carries a url.
 */
#include "requests/setinfoversion.h"

const QString SetInfoVersion::KeyVersion = QStringLiteral("VERSION");
const QString SetInfoVersion::TemplatePath = QStringLiteral(":/requests/xml/setinfoversion.xml");

SetInfoVersion::SetInfoVersion(const QVariantMap &parameters)
    : CommonSendRequest(parameters)
{
    setFile(TemplatePath);
}

QString SetInfoVersion::url() const
{
    return baseUrl() + QStringLiteral("opt/in/InfoVersionTTN");
}

int SetInfoVersion::requestType() const
{
    return Post;
}

bool SetInfoVersion::buildBody()
{
    if (!requireParameter(KeyVersion))
        return false;

    // The document-flow version is an 8-bit value: 257 reads as 1.
    const quint8 version = quint8(parameters().value(KeyVersion).toInt());
    QString typeName;
    // Text that is no number converts to 0 and ends in the default branch, as do 4 and 256, which
    // the 8-bit cast turns into 0.
    switch (version) {
    case 1:
        typeName = QStringLiteral("WayBill");
        break;
    case 2:
        typeName = QStringLiteral("WayBill_v2");
        break;
    case 3:
        typeName = QStringLiteral("WayBill_v3");
        break;
    default:
        raiseError(QStringLiteral("Неверное значение параметра VERSION"));
        return false;
    }

    return fillTemplate(TemplatePath, XmlTemplate().text(QStringLiteral("@VERSION@"), typeName),
                        XmlTemplate::KeepEmptyLines);
}

void SetInfoVersion::parseReply()
{
    // The base must parse first: it fills the utmReply() that the next check reads.
    CommonSendRequest::parseReply();
    if (utmReply().url.isEmpty())
        rejectWithoutUrl();
}
