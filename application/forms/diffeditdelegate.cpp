#include "forms/diffeditdelegate.h"

#include <QIntValidator>
#include <QLineEdit>

namespace {

// Qt lets a number above the top through as unfinished while it has no more
// digits than the top ("13" for 12), and an editor may commit it on leaving:
// here no number above the bound can be typed at all.
class CountValidator : public QIntValidator
{
public:
    CountValidator(int top, QObject *parent)
        : QIntValidator(0, top, parent)
    {
    }

    State validate(QString &input, int &pos) const override
    {
        const State state = QIntValidator::validate(input, pos);
        if (state != Intermediate || input.isEmpty())
            return state;
        bool ok = false;
        const qlonglong value = input.toLongLong(&ok, 10);
        return ok && value > top() ? Invalid : state;
    }
};

} // namespace

DiffEditDelegate::DiffEditDelegate()
    : QItemDelegate(nullptr)
{
}

QWidget *DiffEditDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    editor->setValidator(new CountValidator(upperBound(index), editor));
    return editor;
}

int DiffEditDelegate::upperBound(const QModelIndex &index) const
{
    if (!index.isValid())
        return 0;
    const int column = m_boundColumn >= 0 ? m_boundColumn : index.column() - 1;
    bool ok = false;
    const int bound
        = index.sibling(index.row(), column).data(Qt::DisplayRole).toString().toInt(&ok, 10);
    return ok && bound > 0 ? bound : 0;
}
