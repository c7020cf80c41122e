/*
 * Writes variants as compact JSON and cuts single members out of JSON text without parsing the
 * whole. For writing, fromMap and fromList start a recursion in which appendValue picks a writer
 * by type and the container writers call it again for their elements, all appending to one byte
 * array. For reading, memberText walks the top-level object with the skip functions, which take an
 * index into the text and return the one behind what they passed.
 */
#include "common/jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>
#include <QVariantHash>

#include <algorithm>

namespace {

// Declared ahead because the container writers and appendValue call each other.
void appendValue(QByteArray &out, const QVariant &value);

// Takes values from 0 to 15; 11 gives 'a' + 1, which is "b".
char hexDigit(uint value)
{
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

void appendEscape(QByteArray &out, ushort code)
{
    out += "\\u";
    // Takes four bits at a time from the top, so there are always four digits: 0x1f gives 0, 0, 1,
    // f.
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hexDigit((code >> shift) & 0xf);
}

// Qt's escaping: the two JSON specials and control characters escaped (the
// short forms where JSON has them), everything else as UTF-8, and a lone
// surrogate, which UTF-8 cannot carry, as an escape.
void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    const ushort *it = text.utf16();
    const ushort *const end = it + text.size();
    for (; it != end; ++it) {
        const ushort code = *it;
        if (code < 0x80) {
            switch (code) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (code < 0x20)
                    appendEscape(out, code);
                else
                    out += char(code);
            }
        } else if (code < 0x800) {
            // Two bytes of UTF-8: 0xe9 becomes 0xc3 0xa9.
            out += char(0xc0 | (code >> 6));
            out += char(0x80 | (code & 0x3f));
        } else if (QChar::isHighSurrogate(code) && it + 1 != end && QChar::isLowSurrogate(it[1])) {
            const uint point = QChar::surrogateToUcs4(code, it[1]);
            // The low half is already part of this character; without the extra step the next turn
            // would write it again as a lone surrogate.
            ++it;
            out += char(0xf0 | (point >> 18));
            out += char(0x80 | ((point >> 12) & 0x3f));
            out += char(0x80 | ((point >> 6) & 0x3f));
            out += char(0x80 | (point & 0x3f));
        } else if (QChar::isSurrogate(code)) {
            appendEscape(out, code);
        } else {
            // Three bytes, for what is left of the 16-bit range: 0x20ac becomes 0xe2 0x82 0xac.
            out += char(0xe0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3f));
            out += char(0x80 | (code & 0x3f));
        }
    }
    out += '"';
}

// Any other kind of value (a double, a date, a null variant) is written by
// Qt itself, so that it comes out as it always has.
void appendAsQtWrites(QByteArray &out, const QVariant &value)
{
    // A QJsonDocument holds only an array or an object at its top, so the value is wrapped in a
    // list and the brackets are cut off again: "[1.5]" has 5 characters, and the 3 from index 1
    // are "1.5".
    const QByteArray text = QJsonDocument(QJsonArray::fromVariantList(QVariantList{value}))
                                .toJson(QJsonDocument::Compact);
    out += text.mid(1, text.size() - 2);
}

void appendMap(QByteArray &out, const QVariantMap &map)
{
    out += '{';
    // A QMap iterates in key order, so the members come out sorted.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it != map.cbegin())
            out += ',';
        appendString(out, it.key());
        out += ':';
        appendValue(out, it.value());
    }
    out += '}';
}

void appendHash(QByteArray &out, const QVariantHash &hash)
{
    // A JSON object's keys come out sorted, as a map's do.
    QStringList keys = hash.keys();
    // The order of a QHash is arbitrary, so without sorting, equal hashes could give different
    // texts.
    std::sort(keys.begin(), keys.end());
    out += '{';
    for (int i = 0; i < keys.size(); ++i) {
        if (i > 0)
            out += ',';
        appendString(out, keys.at(i));
        out += ':';
        appendValue(out, hash.value(keys.at(i)));
    }
    out += '}';
}

// Serves variant lists and string lists alike: a string is wrapped in a variant here, while an
// element that is a variant already is just copied.
template<typename List>
void appendArray(QByteArray &out, const List &list)
{
    out += '[';
    for (auto it = list.cbegin(); it != list.cend(); ++it) {
        if (it != list.cbegin())
            out += ',';
        appendValue(out, QVariant(*it));
    }
    out += ']';
}

void appendValue(QByteArray &out, const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QVariantMap:
        appendMap(out, value.toMap());
        return;
    case QMetaType::QVariantHash:
        appendHash(out, value.toHash());
        return;
    case QMetaType::QVariantList:
        appendArray(out, value.toList());
        return;
    case QMetaType::QStringList:
        appendArray(out, value.toStringList());
        return;
    case QMetaType::QString:
        appendString(out, value.toString());
        return;
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Integers are written from their 64-bit value and never pass through a double, which is
        // exact for all whole numbers only up to 2^53; 9007199254740993 keeps its last digit.
        out += QByteArray::number(value.toLongLong());
        return;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        out += QByteArray::number(value.toULongLong());
        return;
    default:
        appendAsQtWrites(out, value);
    }
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int skipSpace(const QByteArray &json, int at)
{
    while (at < json.size() && isJsonSpace(json.at(at)))
        ++at;
    return at;
}

// Past the string that opens at `at`.
int skipString(const QByteArray &json, int at)
{
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    // For an unclosed string ending in a backslash the result is one beyond the size, so callers
    // must compare with < or >=, not ==.
    for (++at; at < json.size(); ++at) {
        if (json.at(at) == '\\')
            ++at;
        else if (json.at(at) == '"')
            return at + 1;
    }
    return at;
}

// Past the value that starts at `at`.
int skipValue(const QByteArray &json, int at)
{
    // Counts open braces and brackets together without checking that they pair up. For {"a":[1]}
    // it rises to 2 at index 5, falls to 1 at 7 and to 0 at 8, and 9 is returned.
    int depth = 0;
    while (at < json.size()) {
        const char c = json.at(at);
        if (c == '"') {
            // Strings are passed as a whole, so brackets and commas inside them do not count.
            at = skipString(json, at);
            if (depth == 0)
                return at;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // This bracket closes the container around a bare value such as a number, so it is
            // left for the caller.
            if (depth == 0)
                return at;
            if (--depth == 0)
                return at + 1;
        } else if (depth == 0 && (c == ',' || isJsonSpace(c))) {
            return at;
        }
        ++at;
    }
    return at;
}

QString keyOf(const QByteArray &token)
{
    // The token still has its quotes. Without escapes its bytes are the key; otherwise Qt decodes
    // it as the only element of an array, and a token it cannot parse gives an empty key.
    if (!token.contains('\\'))
        return QString::fromUtf8(token.mid(1, token.size() - 2));
    return QJsonDocument::fromJson("[" + token + "]").array().at(0).toString();
}

} // namespace

namespace JsonText {

QByteArray fromMap(const QVariantMap &map)
{
    QByteArray out;
    appendMap(out, map);
    return out;
}

QByteArray fromList(const QVariantList &list)
{
    QByteArray out;
    appendArray(out, list);
    return out;
}

// Returns the value's bytes as written, strings with their quotes and escapes. The result is null
// when the text is no object or lacks the key. Members of nested objects are not searched, since
// skipValue passes over them.
QByteArray memberText(const QByteArray &json, const QString &key)
{
    QByteArray found;
    int at = skipSpace(json, 0);
    if (at >= json.size() || json.at(at) != '{')
        return found;
    at = skipSpace(json, at + 1);
    while (at < json.size() && json.at(at) == '"') {
        const int keyEnd = skipString(json, at);
        const QString name = keyOf(json.mid(at, keyEnd - at));
        at = skipSpace(json, keyEnd);
        if (at >= json.size() || json.at(at) != ':')
            break;
        at = skipSpace(json, at + 1);
        const int valueEnd = skipValue(json, at);
        // The walk goes on after a match, so the last of several equal keys wins. In {"a": 1,
        // "b":[2]} the key b gives [2].
        if (name == key)
            found = json.mid(at, valueEnd - at);
        at = skipSpace(json, valueEnd);
        // A closing brace ends the walk here, and so does malformed text; what was found before it
        // is still returned.
        if (at >= json.size() || json.at(at) != ',')
            break;
        at = skipSpace(json, at + 1);
    }
    return found;
}

} // namespace JsonText
