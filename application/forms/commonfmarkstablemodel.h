#ifndef COMMONFMARKSTABLEMODEL_H
#define COMMONFMARKSTABLEMODEL_H

#include <QAbstractTableModel>

// The common base of excise-mark tables; it adds only its class name, so a
// table of marks can be told from other tables by its meta-object.
class CommonFmarksTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit CommonFmarksTableModel(QObject *parent = nullptr);
};

#endif // COMMONFMARKSTABLEMODEL_H
