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

} // namespace OutsideText

#endif // OUTSIDETEXT_H
