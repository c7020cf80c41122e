#ifndef SCANNERKEYFILTER_H
#define SCANNERKEYFILTER_H

#include <QObject>

class QWidget;

// A barcode scanner types into whatever widget has the focus. Installed on a
// window, this sends the keys of a scanned code (ScanBuffer::isScannerKey,
// pressed without Ctrl, Alt or Meta) that reach one of its child widgets to
// the window's own key handler instead, so a table, a button or a field
// with the focus neither swallows a code nor acts on its Return. Other keys
// stay with the child (arrows, Tab, Space, shortcuts).
class ScannerKeyFilter : public QObject
{
    Q_OBJECT

public:
    // Watches every widget below the window at the time of the call; the
    // filter is a child of the window.
    static ScannerKeyFilter *install(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ScannerKeyFilter(QWidget *window);

    QWidget *m_window;
};

#endif // SCANNERKEYFILTER_H
