/*
 * Picks the UTM's version, key id and certificate dates out of its home page by pattern matching.
 * parseReply tries the older layout first, and one missing part is enough to make it call
 * parseNewHomePage, which searches the same text again. Both write into the same record as they
 * go, so values found before a failure stay in it, and the valid flag set at the end tells whether
 * one layout was complete.
 */
#include "requests/getutminforequest.h"

#include <QRegExp>
#include <QRegularExpression>

namespace {

// Has to fit the 19 characters that the date patterns capture, such as "2024-05-01 10:20:30";
// otherwise fromString gives an invalid date.
const QString DateFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
// Counted from the end of the key id: "FSRAR-RSA-030000123456" gives "030000123456".
const int FsrarIdLength = 12;

// The second date and time after "Сертификат <kind>" on its line: the end of
// the certificate.
bool newLayoutCertificateDate(const QString &page, const QString &kind, QDateTime *date)
{
    const QString dateTime = QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
    // The dot does not match a line feed here, which keeps the search on the label's line. Both
    // gaps are lazy, so the group takes the second date after the label even if more follow.
    const QRegularExpression pattern(
        QStringLiteral("Сертификат %1.*?%2.+?(%2)").arg(kind, dateTime));
    const QRegularExpressionMatch match = pattern.match(page);
    if (!match.hasMatch())
        return false;
    *date = QDateTime::fromString(match.captured(1), DateFormat);
    return true;
}

} // namespace

getUtmInfoRequest::getUtmInfoRequest()
{
    setLogExchange(false);
}

QString getUtmInfoRequest::url() const
{
    return AbstractRequest::url();
}

void getUtmInfoRequest::parseReply()
{
    const QString page = replyText();
    bool ok;

    // QRegExp's "." takes line breaks too, which the older page needs.
    QRegExp version(QStringLiteral("<pre>version:(\\d+).(\\d+).(\\d+)"));
    if (version.indexIn(page) >= 0) {
        m_utmInfo.setVersion(
            QStringLiteral("%1.%2.%3").arg(version.cap(1), version.cap(2), version.cap(3)));
        ok = true;
    } else {
        ok = false;
    }

    QRegExp build(QStringLiteral("buildNumber:(\\d+)</pre>"));
    if (build.indexIn(page) >= 0)
        m_utmInfo.setBuildNumber(build.cap(1));
    else
        ok = false;

    // When the id stands in the tag itself, this branch takes no certificate dates from the page.
    QRegExp preId(QStringLiteral("<pre id=\"(FSRAR-RSA-\\d+)\""));
    if (preId.indexIn(page) >= 0) {
        m_utmInfo.setRsaId(preId.cap(1));
        m_utmInfo.setFsrarId(preId.cap(1).right(FsrarIdLength));
    } else {
        // Tried at the first key id alone: when the dates do not follow it
        // they follow no later one either, and trying every one of them costs
        // time that grows with the square of the page.
        QRegExp rsa(QStringLiteral("^(FSRAR-RSA-\\d+).+\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}.+"
                                   "(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})"));
        // Ends the match at the second date after the id; greedy matching would run on to the last
        // date of the page.
        rsa.setMinimal(true);
        const int firstId = page.indexOf(QRegExp(QStringLiteral("FSRAR-RSA-\\d")));
        // CaretAtOffset makes "^" stand for firstId instead of the page's start. The test for -1
        // comes first because indexIn counts a negative offset from the end.
        if (firstId >= 0 && rsa.indexIn(page, firstId, QRegExp::CaretAtOffset) >= 0) {
            m_utmInfo.setRsaId(rsa.cap(1));
            m_utmInfo.setFsrarId(rsa.cap(1).right(FsrarIdLength));
            m_utmInfo.setPkiCertExpDate(QDateTime::fromString(rsa.cap(2), DateFormat));
        } else {
            ok = false;
        }
        // Greedy: of several dates that begin within 100 characters after the label, the farthest
        // is taken.
        QRegExp gost(QStringLiteral("ГОСТ:.{1,100}(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})"));
        if (gost.indexIn(page) >= 0)
            m_utmInfo.setGostCertExpDate(QDateTime::fromString(gost.cap(1), DateFormat));
        else
            ok = false;
    }

    if (!ok)
        ok = parseNewHomePage();
    m_utmInfo.setValid(ok);
}

bool getUtmInfoRequest::parseNewHomePage()
{
    const QString page = replyText();
    bool result = true;

    static const QRegularExpression version(QStringLiteral("Версия ПО.*?(\\d+)\\.(\\d+)\\.(\\d+)"));
    QRegularExpressionMatch match = version.match(page);
    if (match.hasMatch())
        m_utmInfo.setVersion(QStringLiteral("%1.%2.%3")
                                 .arg(match.captured(1), match.captured(2), match.captured(3)));
    else
        result = false;

    // This layout's build number is not searched for, so "0" replaces whatever the older pattern
    // found and the result does not depend on it.
    m_utmInfo.setBuildNumber(QStringLiteral("0"));

    static const QRegularExpression rsaId(QStringLiteral("(FSRAR-RSA-\\d+)"));
    match = rsaId.match(page);
    if (match.hasMatch()) {
        m_utmInfo.setRsaId(match.captured(1));
        m_utmInfo.setFsrarId(match.captured(1).right(FsrarIdLength));
    } else {
        result = false;
    }

    // Shared by both lookups, as it is read just after a successful one has set it.
    QDateTime date;
    if (newLayoutCertificateDate(page, QStringLiteral("RSA"), &date))
        m_utmInfo.setPkiCertExpDate(date);
    else
        result = false;
    if (newLayoutCertificateDate(page, QStringLiteral("ГОСТ"), &date))
        m_utmInfo.setGostCertExpDate(date);
    else
        result = false;

    return result;
}
