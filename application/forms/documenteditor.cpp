/*
 * Carries an edited document through sending, saving and locking, while subclasses supply the
 * widgets and the requests. m_readOnly is the one state all of this turns on: the line proxy reads
 * it through a pointer, and setReadOnly passes a change on to the view and the subclass's widgets.
 */
#include "forms/documenteditor.h"

#include "db/sentdocuments.h"

#include <QIdentityProxyModel>

namespace {

// The lines as the editor's table shows them, closed to edits while the
// editor is read-only.
class DocumentLinesView : public QIdentityProxyModel
{
public:
    DocumentLinesView(const bool *readOnly, QObject *parent)
        : QIdentityProxyModel(parent)
        , m_readOnly(readOnly)
    {
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        const Qt::ItemFlags flags = QIdentityProxyModel::flags(index);
        return *m_readOnly ? flags & ~Qt::ItemIsEditable : flags;
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        return !*m_readOnly && QIdentityProxyModel::setData(index, value, role);
    }

private:
    const bool *m_readOnly;
};

} // namespace

DocumentEditor::DocumentEditor(QWidget *parent)
    : QWidget(parent)
{
}

void DocumentEditor::showLines(QAbstractItemView *view, QAbstractItemModel *lines)
{
    auto *shown = new DocumentLinesView(&m_readOnly, this);
    shown->setSourceModel(lines);
    view->setModel(shown);
    m_linesView = view;
    // showLines has to run before the first lock, since setReadOnly restores these triggers on
    // unlocking.
    m_editTriggers = view->editTriggers();
}

void DocumentEditor::send()
{
    if (m_readOnly || !readyToSend())
        return;
    // Locked before the request, whose nested event loop could otherwise let a second click start
    // another send.
    setReadOnly(true);
    requestSend();
    const bool sent = takeStored();
    if (sent)
        showDocument();
    setReadOnly(sent);
}

void DocumentEditor::keepEditsAtStop()
{
    // Saving comes first: once the flag is set, keepEdits does nothing.
    keepEdits();
    setReadOnly(true);
}

void DocumentEditor::keepEdits()
{
    if (!m_readOnly)
        requestSave();
}

void DocumentEditor::lockWhenSent(int utmState)
{
    if (SentDocuments::isFinal(utmState))
        setReadOnly(true);
}

void DocumentEditor::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    if (m_linesView)
        m_linesView->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers : m_editTriggers);
    lockWidgets(readOnly);
}
