#ifndef UTMREQUESTQUEUE_H
#define UTMREQUESTQUEUE_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class UtmController;

// What the user asks of the UTM from the windows (a folder listed, a
// document shown or deleted, a query sent, the inbox synchronised) goes
// through here. The UTM takes one exchange at a time and refuses a call
// made while another waits, and the user would learn nothing of it: a
// request asked while the UTM is busy waits instead, and goes once the UTM
// is free (the end of the running exchange, UtmController::idle), in the
// order asked. A request asked again while it waits is not doubled: it goes
// once, after what was asked before it. The waiting requests go one at a
// time: one that opens a box holds the next until the box is answered.
class UtmRequestQueue : public QObject
{
    Q_OBJECT

public:
    explicit UtmRequestQueue(QObject *parent = nullptr);

    // The controller whose exchanges are waited for; none: nothing runs.
    void setUtm(UtmController *utm);

    enum Outcome {
        Ran, // the UTM was free and nothing waited before it
        Waits, // in place of an earlier one of the same key: the caller tells the user
        Dropped, // the program is closing, or there is no UTM controller
    };
    Outcome ask(const QString &key, const std::function<void()> &run);
    // The program is closing: what waits is dropped, each request logged
    // by its key, and nothing is taken any more.
    void stop();

private:
    struct Request
    {
        QString key;
        std::function<void()> run;
    };

    bool isFree() const;
    void utmIdle();
    void runWaiting();

    QPointer<UtmController> m_utm;
    QList<Request> m_waiting;
    // After the exchange's operation has returned to its caller.
    QTimer m_free;
    // The waiting requests are being run.
    bool m_running = false;
    bool m_stopped = false;
};

#endif // UTMREQUESTQUEUE_H
