#ifndef DOCUMENTEDITOR_H
#define DOCUMENTEDITOR_H

#include <QAbstractItemView>
#include <QPointer>
#include <QWidget>

class QAbstractItemModel;

// What the editors of a document the user sends (the stock acts, the
// outgoing waybill) share. The form controller stores and posts the
// document before the editor's send request returns, waiting for the UTM
// in a nested event loop while the windows stay live: from the click until
// the answer the editor takes no edit, so that what it shows is the
// document being sent. Then it shows the document as stored, and stays
// read-only when that has gone to the UTM (closing it hands nothing over
// to be saved); otherwise it may be changed and sent again. At the end of
// the run it hands its edits over to be kept and takes no edit after it.
class DocumentEditor : public QWidget
{
    Q_OBJECT

public:
    bool isReadOnly() const { return m_readOnly; }

public slots:
    // The user's send: once the document's checks have passed, the editor
    // takes no edit until the answer, then shows the stored document.
    void send();
    // The run ends: the document goes to be saved as closing the editor
    // would hand it over, and the editor takes no edit after it, so that
    // nothing is lost and nothing is handed over twice.
    void keepEditsAtStop();

protected:
    explicit DocumentEditor(QWidget *parent = nullptr);

    // Shows the document's lines in the view through a model that, while
    // the editor is read-only, offers no cell for editing and takes no
    // edit, whatever road it comes by (an editor opened before the send
    // and closed during it).
    void showLines(QAbstractItemView *view, QAbstractItemModel *lines);

    // An editor opened over a document that went to the UTM or waits to go
    // (asked for again while its closed window waited for the post) shows
    // it and takes no edit, as the window that sent it does.
    void lockWhenSent(int utmState);

    // What closing the editor does: the document as the window shows it
    // goes to be saved, unless the editor is read-only (sent, or kept at
    // the stop already).
    void keepEdits();

    // The document's own checks before a send; a failed one is told to
    // the user and stops the send.
    virtual bool readyToSend() = 0;
    // Emits the editor's send request with the document as the window
    // shows it.
    virtual void requestSend() = 0;
    // Emits the editor's save request with the document as the window
    // shows it.
    virtual void requestSave() = 0;
    // After the request: takes over what the database keeps of the
    // document (its ids and states) and tells whether it has gone to the
    // UTM.
    virtual bool takeStored() = 0;
    // Shows the document as taken over.
    virtual void showDocument() = 0;
    // The editor's own widgets, read-only or editable again.
    virtual void lockWidgets(bool locked) = 0;

private:
    void setReadOnly(bool readOnly);

    bool m_readOnly = false;
    QPointer<QAbstractItemView> m_linesView;
    QAbstractItemView::EditTriggers m_editTriggers;
};

#endif // DOCUMENTEDITOR_H
