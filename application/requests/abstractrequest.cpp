/*
 * Carries one UTM exchange from building the body to judging the answer. prepare() runs the
 * subclass's buildBody(), which can use the parameter checks, fitsSchema() and fillTemplate(), and
 * keeps its result as the valid flag. setReply() resets the reply state and then calls the
 * subclass's parseReply(), which reports trouble through checkReplyRead(), readReplyToEnd() or
 * rejectReply(). The answer is stored as bytes and made into text on demand, and feedReply() picks
 * whichever of the two a reader should get.
 */
#include "requests/abstractrequest.h"

#include "errors/commonerror.h"
#include "requests/documentbounds.h"
#include "settings/settings.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>

namespace {

const QString FsrarIdPlaceholder = QStringLiteral("@FSRAR_ID@");

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF). A reader stops at the first bad sequence where
// the text made of the bytes has U+FFFD and goes on.
bool isValidUtf8(const QByteArray &bytes)
{
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const unsigned char *const end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int follow = 0;
        // These limits apply to the second byte alone, where UTF-8 has its special cases. After E0
        // it starts at A0, since E0 9F would spell a code point below U+0800 in three bytes; after
        // ED it ends at 9F, just before the surrogates from U+D800.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 could only begin overlong forms of ASCII, so the two-byte leads start at C2.
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The lead and its followers must all fit: with 2 bytes left and follow 2, the sequence is
        // refused before p[2] is read.
        if (end - p <= follow)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= follow; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += follow + 1;
    }
    return true;
}

// Whether a reader given these bytes decodes them as UTF-8, as it does the
// text made of them (a reader given text ignores the declared encoding). Any
// doubt says no.
bool readsAsUtf8(const QByteArray &bytes)
{
    if (!isValidUtf8(bytes))
        return false;
    const int start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // A reader takes bytes without a BOM for UTF-16 by their NULs.
    if (bytes.size() < start + 2 || bytes.at(start) != '<' || bytes.at(start + 1) == '\0')
        return false;
    if (bytes.mid(start, 5) != "<?xml")
        return true;
    // Only the first token is read, so it does not matter that the document breaks off after 512
    // bytes. A declaration longer than that gives no StartDocument, and the reply then goes to the
    // reader as text.
    QXmlStreamReader declaration(bytes.left(start + 512));
    declaration.readNext();
    if (declaration.tokenType() != QXmlStreamReader::StartDocument)
        return false;
    const QStringRef encoding = declaration.documentEncoding();
    // A declaration that names no encoding leaves XML's default, UTF-8.
    if (encoding.isEmpty())
        return true;
    const QTextCodec *codec = QTextCodec::codecForName(encoding.toLatin1());
    // Comparing the codec's number instead of its name accepts every alias the codec is known by;
    // an unknown encoding gives a null codec and so false.
    return codec && codec->mibEnum() == 106;
}

} // namespace

AbstractRequest::AbstractRequest(const QVariantMap &parameters)
    : m_parameters(parameters)
{
}

AbstractRequest::~AbstractRequest() = default;

QString AbstractRequest::url() const
{
    return baseUrl();
}

void AbstractRequest::setReply(const QByteArray &reply)
{
    const int nul = reply.indexOf('\0');
    m_reply = nul < 0 ? reply : reply.left(nul);
    // Everything kept from an earlier reply is reset before parseReply() runs, because parsing may
    // mark this reply as incomplete or refused and a later reset would wipe that out.
    m_replyText.clear();
    m_replyTextMade = false;
    m_replyComplete = true;
    m_replyRefusal.clear();
    m_replyReadWhole = false;
    parseReply();
}

void AbstractRequest::checkReplyRead(const QXmlStreamReader &reader)
{
    if (!reader.hasError())
        return;
    // The flag is only lowered here, so a second reader that ends well cannot undo an earlier
    // rejection; setReply() alone raises it.
    m_replyComplete = false;
    qWarning() << "Ответ УТМ прочитан не полностью:" << url() << reader.errorString();
}

void AbstractRequest::rejectReply(const QString &reason)
{
    m_replyComplete = false;
    qWarning() << "Ответ УТМ не принят:" << url() << reason;
}

// An error element is looked for first, in any letter case, and the text of its children is
// included. If there is none, or it is blank, or the XML breaks before it, each tag of the whole
// reply becomes a space, so "a<br>b" gives "a b" and not "ab".
QString AbstractRequest::replyWords() const
{
    QString words;
    QXmlStreamReader reader;
    feedReply(reader);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.name().compare(QLatin1String("error"), Qt::CaseInsensitive) == 0) {
            words = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            break;
        }
    }
    if (words.trimmed().isEmpty())
        words = QString(replyText())
                    .replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
    // Blanks and line breaks are collapsed before the cut, so they do not use up the 300
    // characters; a longer text ends as 300 plus the ellipsis.
    words = words.simplified();
    const int shown = 300;
    if (words.size() > shown)
        words = words.left(shown) + QChar(0x2026);
    return words;
}

void AbstractRequest::rejectWithoutUrl()
{
    const QString words = replyWords();
    // The refusal is set here because rejectReply() only marks the reply and logs the reason.
    m_replyRefusal = words.isEmpty() ? QStringLiteral("в ответе нет url") : words;
    rejectReply(QStringLiteral("в ответе нет url: %1").arg(words));
}

QString AbstractRequest::replyText() const
{
    // A flag, not an emptiness test, tells whether the conversion was done, so an empty reply is
    // not converted again. It starts as true, which makes the text empty before any reply has
    // come.
    if (!m_replyTextMade) {
        m_replyText = QString::fromUtf8(m_reply);
        m_replyTextMade = true;
    }
    return m_replyText;
}

void AbstractRequest::feedReply(QXmlStreamReader &reader) const
{
    // A reply that declares windows-1251, for example, goes in as text: from the bytes the reader
    // would follow the declaration and see other characters than replyText() gives.
    if (readsAsUtf8(m_reply))
        reader.addData(m_reply);
    else
        reader.addData(replyText());
}

void AbstractRequest::readReplyToEnd(QXmlStreamReader &reader)
{
    // Going on to the end brings out errors behind the last element the caller wanted, such as a
    // missing end tag.
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();
    checkReplyRead(reader);
    m_replyReadWhole = !reader.hasError();
}

QStringList AbstractRequest::bodyLines() const
{
    return m_bodyLines;
}

int AbstractRequest::requestType() const
{
    return Get;
}

bool AbstractRequest::prepare()
{
    // The flag starts as true, so a request that was never prepared counts as valid.
    m_valid = buildBody();
    return m_valid;
}

QString AbstractRequest::baseUrl()
{
    Settings settings;
    return QStringLiteral("http://%1:%2/").arg(Settings::utmHost(), Settings::utmPort());
}

void AbstractRequest::parseReply() { }

bool AbstractRequest::buildBody()
{
    return true;
}

void AbstractRequest::setFile(const QString &path)
{
    m_hasFile = true;
    m_fileName = QFileInfo(path).fileName();
}

void AbstractRequest::raiseError(const QString &message, const char *file, int line) const
{
    CommonError::raise(0, message, QString::fromUtf8(file), qint16(line));
}

bool AbstractRequest::requireParameter(const QString &key, const char *file, int line) const
{
    if (m_parameters.contains(key))
        return true;
    raiseError(QStringLiteral("Отсутствует параметр %1").arg(key), file, line);
    return false;
}

void *AbstractRequest::pointerParameter(const QString &key) const
{
    const auto found = m_parameters.constFind(key);
    if (found == m_parameters.constEnd())
        return nullptr;
    return found->value<void *>();
}

void *AbstractRequest::requirePointerParameter(const QString &key, const char *file, int line) const
{
    // Returning here keeps a missing key from being reported a second time as an empty one.
    if (!requireParameter(key, file, line))
        return nullptr;
    void *record = pointerParameter(key);
    if (!record)
        raiseError(QStringLiteral("Пустой параметр %1").arg(key), file, line);
    return record;
}

bool AbstractRequest::fillTemplate(const QString &templatePath, const XmlTemplate &values,
                                   XmlTemplate::EmptyLines emptyLines, const char *file, int line)
{
    Settings settings;
    // Clearing first means a failed read cannot leave the lines of an earlier body behind.
    m_bodyLines.clear();
    QStringList templateLines;
    if (!XmlTemplate::readLines(templatePath, &templateLines)) {
        raiseError(QStringLiteral("Ошибка доступа к ресурсу %1").arg(templatePath), file, line);
        return false;
    }
    XmlTemplate filled = values;
    if (!filled.contains(FsrarIdPlaceholder))
        filled.text(FsrarIdPlaceholder, Settings::fsrarId());
    m_bodyLines = filled.fill(templateLines, emptyLines);
    // A control character pasted into a note, or one the maker's server
    // sent in a name, would make the whole document unreadable as XML.
    for (QString &bodyLine : m_bodyLines)
        bodyLine = DocumentBounds::xmlText(bodyLine);
    return true;
}

bool AbstractRequest::fitsSchema(const QStringList &problems, const char *file, int line) const
{
    if (problems.isEmpty())
        return true;
    raiseError(DocumentBounds::refusal(problems), file, line);
    return false;
}

bool AbstractRequest::fillParameterQuery(const QString &templatePath, const QString &keyParam,
                                         const QString &keyValue, const char *file, int line)
{
    if (!requireParameter(keyParam, file, line) || !requireParameter(keyValue, file, line))
        return false;
    const QString param = m_parameters.value(keyParam).toString();
    const QString value = m_parameters.value(keyValue).toString();
    // The check needs the raw texts: fillTemplate() drops characters XML cannot carry, so a value
    // with a control character would otherwise be posted as a different value.
    if (!fitsSchema(DocumentBounds::queryProblems(param, value), file, line))
        return false;
    XmlTemplate values;
    values.text(QStringLiteral("@PARAM@"), param).text(QStringLiteral("@VALUE@"), value);
    return fillTemplate(templatePath, values, XmlTemplate::KeepEmptyLines, file, line);
}
