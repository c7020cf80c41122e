/*
 * Turns an act on the organisation's own stock into the placeholder values of its template. Each
 * public builder starts from header() and adds what its document needs: a reason and note split
 * from the description, the whole description as a note, or positions alone. The prefix passed
 * along has to be the XML namespace prefix of the template being filled.
 */
#include "requests/stockactvalues.h"

namespace {

const QString DateFormat = QStringLiteral("yyyy-MM-dd");

} // namespace

StockActValues::Comment StockActValues::splitComment(const QString &comment)
{
    Comment result;
    // Only the first bar splits: "a|b|c" gives type "a" and note "b|c", while "|b" gives an empty
    // type.
    const int bar = comment.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        result.type = comment;
        result.note = comment;
        return result;
    }
    result.type = comment.left(bar);
    result.note = comment.mid(bar + 1);
    return result;
}

QString StockActValues::identity(const ActItem &act)
{
    // The two-argument arg() replaces both markers in one pass, so a "%1" inside the act number
    // stays as typed. An act 17 of 5 March 2024 gives "2024-03-05_17".
    return QStringLiteral("%1_%2").arg(act.actDate.toString(DateFormat), act.actNumber);
}

XmlTemplate StockActValues::header(const ActItem &act)
{
    XmlTemplate values;
    values.text(QStringLiteral("@IDENTITY@"), identity(act))
        .text(QStringLiteral("@NUMBER@"), act.actNumber)
        .text(QStringLiteral("@ACT_DATE@"), act.actDate.toString(DateFormat));
    return values;
}

QString StockActValues::note(const QString &prefix, const QString &text)
{
    if (text.isEmpty())
        return QString();
    // The text is escaped here because callers insert the result with xml(), which takes it as it
    // stands.
    return QStringLiteral("<%1:Note>%2</%1:Note>").arg(prefix, XmlTemplate::escaped(text));
}

QStringList StockActValues::positions(const ActItem &act, const QString &prefix, int version)
{
    const QString open = QStringLiteral("<%1:Position>").arg(prefix);
    const QString close = QStringLiteral("</%1:Position>").arg(prefix);
    QStringList lines;
    for (const ActPositionItem &position : act.positions) {
        lines << open;
        // Any version other than 3 gets the second-format lines; the act type is passed on to the
        // position's writer.
        lines << (version == 3 ? position.toXml_v3(act.type) : position.toXml_v2(act.type));
        lines << close;
    }
    return lines;
}

XmlTemplate StockActValues::chargeOn(const ActItem &act)
{
    const Comment comment = splitComment(act.description);
    const QString prefix = QStringLiteral("ainp");
    XmlTemplate values = header(act);
    // The type goes through text(), which escapes it; the note and the parent act are ready
    // markup, and text() would turn their tags into visible characters.
    values.text(QStringLiteral("@TYPE_CHARGE_ON@"), comment.type)
        .xml(QStringLiteral("@COMMENT@"), note(prefix, comment.note))
        .xml(QStringLiteral("@PARENT_REG_ID@"),
             act.regIdParent.isEmpty() ? QString()
                                       : QStringLiteral("<ainp:ActWriteOff>%1</ainp:ActWriteOff>")
                                             .arg(XmlTemplate::escaped(act.regIdParent)))
        .lines(QStringLiteral("@POSITIONS@"), positions(act, prefix, 2));
    return values;
}

XmlTemplate StockActValues::writeOff(const ActItem &act)
{
    const Comment comment = splitComment(act.description);
    const QString prefix = QStringLiteral("awr");
    XmlTemplate values = header(act);
    values.text(QStringLiteral("@TYPE_WRITE_OFF@"), comment.type)
        .xml(QStringLiteral("@COMMENT@"), note(prefix, comment.note))
        .lines(QStringLiteral("@POSITIONS@"), positions(act, prefix, 2));
    return values;
}

XmlTemplate StockActValues::transfer(const ActItem &act, const QString &prefix)
{
    XmlTemplate values = header(act);
    // The act's description is not sent with a transfer.
    values.lines(QStringLiteral("@POSITIONS@"), positions(act, prefix, 2));
    return values;
}

XmlTemplate StockActValues::fixation(const ActItem &act)
{
    const QString prefix = QStringLiteral("awr");
    XmlTemplate values = header(act);
    // The description is not split here, so a bar in it reaches the note unchanged.
    values.xml(QStringLiteral("@COMMENT@"), note(prefix, act.description))
        .lines(QStringLiteral("@POSITIONS@"), positions(act, prefix, 3));
    return values;
}
