/*
 * Edits a quantity cell as text and stores it as a whole number: pieces for packed goods,
 * thousandths of a litre for unpacked ones. The cell's capacity chooses between the two, both for
 * what may be typed and for how it is parsed. The model is written only after quantityFromText()
 * has accepted the text.
 */
#include "forms/quantityeditdelegate.h"

#include "forms/listquery.h"
#include "records/conversions.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <limits>

namespace {

// A capacity of 0 marks unpacked goods; a model that returns nothing for the role is treated as
// holding packed ones.
bool isUnpacked(const QModelIndex &index)
{
    const QVariant capacity = index.data(QuantityEditDelegate::CapacityRole);
    return capacity.isValid() && capacity.toLongLong() == 0;
}

} // namespace

QuantityEditDelegate::QuantityEditDelegate(QObject *parent)
    : QItemDelegate(parent)
{
}

QWidget *QuantityEditDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                            const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    // Unpacked goods take a point or a comma with up to three decimals, such as "1,25"; packed
    // ones take digits only.
    const QRegularExpression pattern(isUnpacked(index) ? QStringLiteral("^\\d+([.,]\\d{0,3})?$")
                                                       : QStringLiteral("^\\d+$"));
    editor->setValidator(new QRegularExpressionValidator(pattern, editor));
    return editor;
}

void QuantityEditDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *lineEdit = qobject_cast<QLineEdit *>(editor);
    if (!lineEdit)
        return;
    QString text = index.data(Qt::DisplayRole).toString();
    // The unit has to go, or the validator's pattern would not match the text placed in the
    // editor.
    text.remove(QStringLiteral(" л."));
    lineEdit->setText(text);
}

void QuantityEditDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                        const QModelIndex &index) const
{
    auto *lineEdit = qobject_cast<QLineEdit *>(editor);
    if (!lineEdit)
        return;
    const qint64 quantity = quantityFromText(lineEdit->text(), isUnpacked(index));
    // A negative result means the text was not accepted, and the cell keeps its old value.
    if (quantity < 0)
        return;
    model->setData(index, quantity, Qt::EditRole);
}

qint64 QuantityEditDelegate::quantityFromText(const QString &text, bool unpacked)
{
    if (unpacked)
        return litresFromString(text);
    const QString digits = text.trimmed();
    // Checked before the conversion because toULongLong() alone would also take a sign, as in
    // "+5".
    static const QRegularExpression wholeNumber(QStringLiteral("^\\d+$"));
    if (!wholeNumber.match(digits).hasMatch())
        return -1;
    bool ok = false;
    const qulonglong pieces = digits.toULongLong(&ok);
    // 4294967295 is the largest count accepted; 4294967296 gives -1, as does a number too long for
    // 64 bits.
    if (!ok || pieces > std::numeric_limits<quint32>::max())
        return -1;
    return qint64(pieces);
}

QString QuantityEditDelegate::quantityText(qint64 quantity, bool unpacked)
{
    if (!unpacked)
        return QString::number(quantity);
    // 1250 becomes "1.250 л."; setEditorData() strips this same ending, so the two must change
    // together.
    return QStringLiteral("%1 л.").arg(ListQuery::fixed(double(quantity) / 1000.0, 3));
}
