/*
 * One filter object serves a whole window: install() hangs it on the child widgets found at that
 * moment, and eventFilter() passes matching key presses on to the window.
 */
#include "forms/scannerkeyfilter.h"

#include "records/scanbuffer.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

ScannerKeyFilter::ScannerKeyFilter(QWidget *window)
    : QObject(window)
    , m_window(window)
{
}

ScannerKeyFilter *ScannerKeyFilter::install(QWidget *window)
{
    auto *filter = new ScannerKeyFilter(window);
    const QList<QWidget *> children = window->findChildren<QWidget *>();
    for (QWidget *child : children)
        child->installEventFilter(filter);
    return filter;
}

bool ScannerKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || watched == m_window)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if ((key->modifiers() & commands) || !ScanBuffer::isScannerKey(key->key()))
        return false;
    // The window handles the key synchronously here; returning true then keeps it from the child,
    // so it is not acted on twice.
    QCoreApplication::sendEvent(m_window, event);
    return true;
}
