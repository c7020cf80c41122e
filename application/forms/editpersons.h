#ifndef EDITPERSONS_H
#define EDITPERSONS_H

#include <QWidget>

// A directory tab. Placeholder with the tab's interface until the tab
// itself arrives.
class EditPersons : public QWidget
{
    Q_OBJECT

public:
    explicit EditPersons(QWidget *parent = nullptr);
};

#endif // EDITPERSONS_H
