#ifndef CRMODE_H
#define CRMODE_H

#include "records/scanbuffer.h"

#include <QPointer>
#include <QWidget>

class QTimer;
class ServiceMessage;
class ServiceState;

namespace Ui {
class CrMode;
}

// The cashier's window for a Mercury register: the barcode scanner types
// each code into it as keystrokes, and the finished code goes on to the
// core. It shows whether a register is found (checked every five seconds on
// the core's live state) and logs the messages of the cash-register
// transport.
class CrMode : public QWidget
{
    Q_OBJECT

public:
    // The state is the core's own object, read on every check; it may be
    // null (no register then).
    explicit CrMode(ServiceState *state, QWidget *parent = nullptr);
    ~CrMode() override;

signals:
    void barcodeScanned(const QString &code);

public slots:
    void serviceMessage(const ServiceMessage &message);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void stateTimer();

private:
    // Brings the newest line of the log into view.
    void showNewest();

    Ui::CrMode *ui;
    ServiceState *m_state;
    ScanBuffer m_scan;
    QPointer<QTimer> m_timer;
    // The log's view follows its newest line: false only once the cashier
    // has scrolled away from it. A resize or a new line moves the scroll
    // bar's end, not the cashier's choice.
    bool m_followNewest = true;
    // The view is moved by showNewest, not by the cashier.
    bool m_movingView = false;
};

#endif // CRMODE_H
