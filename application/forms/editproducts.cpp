#include "forms/editproducts.h"

EditProducts::EditProducts(QWidget *parent)
    : QWidget(parent)
{
}
