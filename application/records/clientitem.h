#ifndef CLIENTITEM_H
#define CLIENTITEM_H

#include <QString>

// One trading point of the workstation, a row of the clients table. A negative
// id stands for no trading point.
class ClientItem
{
public:
    ClientItem();
    ClientItem(const QString &name, const QString &fsrarId, const QString &workdirPath);
    ClientItem(qint16 id, const QString &name, const QString &fsrarId, const QString &workdirPath);
    explicit ClientItem(const QString &fsrarId);

    qint16 id;
    QString name;
    QString fsrarId;
    QString workdirPath;
};

#endif // CLIENTITEM_H
