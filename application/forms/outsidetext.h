#ifndef OUTSIDETEXT_H
#define OUTSIDETEXT_H

#include <QString>
#include <QVariant>

// Texts that come from outside (a supplier's waybill, the UTM, the maker's
// server, a scanner) are shown as they stand, never read as markup: the
// labels that show them are plain text, and so are their tool tips.
namespace OutsideText {

// A tool tip that shows the text as it stands. Qt reads a tool tip that
// looks like markup as markup, whatever its widget; any other text is
// its own tool tip.
QString toolTip(const QString &text);
// The same for a model's tool tip role: a text as above, no tool tip as it
// is.
QVariant toolTip(const QVariant &value);

// A text that may be as long as its sender likes (an error page of the
// UTM), cut to what a tool tip can show: at most 20 lines of at most 100
// characters, a longer line carried on to the next; "…" ends a text that
// was cut. A text within the bounds is returned as it stands.
QString bounded(const QString &text);

} // namespace OutsideText

#endif // OUTSIDETEXT_H
