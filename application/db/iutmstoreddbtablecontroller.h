#ifndef IUTMSTOREDDBTABLECONTROLLER_H
#define IUTMSTOREDDBTABLECONTROLLER_H

#include <QObject>
#include <QString>

// What a table of documents that are also sent to the UTM offers: the row's
// UTM URL and UTM state (UtmStoredItem::UtmState), each change stamped with
// the UTM state time. An update returns true only when a row of that id was
// there to take it.
class IUtmStoredDbTableController
{
public:
    virtual bool clearUtmUrl(quint32 id) = 0;
    virtual bool setUtmUrl(quint32 id, const QString &url) = 0;
    // Empty when there is no such row.
    virtual QString utmUrl(quint32 id) = 0;
    virtual bool setUtmState(quint32 id, int state) = 0;
    // 100 when there is no such row.
    virtual int utmState(quint32 id) = 0;

protected:
    ~IUtmStoredDbTableController() = default;
};

// qobject_cast reaches the interface of a table controller.
Q_DECLARE_INTERFACE(IUtmStoredDbTableController, "tessarin.IUtmStoredDbTableController")

#endif // IUTMSTOREDDBTABLECONTROLLER_H
