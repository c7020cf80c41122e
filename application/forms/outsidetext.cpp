#include "forms/outsidetext.h"

#include <QTextDocument>

namespace OutsideText {

QString toolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

QVariant toolTip(const QVariant &value)
{
    if (value.isNull() || value.userType() != QMetaType::QString)
        return value;
    return toolTip(value.toString());
}

} // namespace OutsideText
