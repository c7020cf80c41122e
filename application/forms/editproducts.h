#ifndef EDITPRODUCTS_H
#define EDITPRODUCTS_H

#include <QWidget>

// A directory tab. Placeholder with the tab's interface until the tab
// itself arrives.
class EditProducts : public QWidget
{
    Q_OBJECT

public:
    explicit EditProducts(QWidget *parent = nullptr);
};

#endif // EDITPRODUCTS_H
