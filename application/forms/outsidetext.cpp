/*
 * Prepares foreign text for display: toolTip() keeps Qt from reading it as markup, and bounded()
 * wraps and cuts it to a fixed size.
 */
#include "forms/outsidetext.h"

#include <QStringList>
#include <QTextDocument>

namespace OutsideText {

QString toolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

QVariant toolTip(const QVariant &value)
{
    // Null values and other types pass through unchanged, so they are not turned into texts.
    if (value.isNull() || value.userType() != QMetaType::QString)
        return value;
    return toolTip(value.toString());
}

QString bounded(const QString &text)
{
    const int maxLines = 20;
    const int lineLength = 100;
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool within = lines.size() <= maxLines;
    // The carriage return of a CRLF ending is not counted: 100 characters plus "\r" still fit.
    for (const QString &line : lines)
        within = within && line.size() <= lineLength + (line.endsWith(QLatin1Char('\r')) ? 1 : 0);
    if (within)
        return text;
    QStringList kept;
    bool cut = false;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Runs at least once, so an empty line keeps its place; 250 characters become pieces of
        // 100, 100 and 50.
        do {
            if (kept.size() == maxLines) {
                cut = true;
                break;
            }
            // A pair of surrogates stays whole.
            int piece = qMin(lineLength, line.size());
            if (piece < line.size() && line.at(piece - 1).isHighSurrogate())
                --piece;
            kept << line.left(piece);
            line.remove(0, piece);
        } while (!line.isEmpty());
        if (cut)
            break;
    }
    return kept.join(QLatin1Char('\n')) + (cut ? QStringLiteral("…") : QString());
}

} // namespace OutsideText
