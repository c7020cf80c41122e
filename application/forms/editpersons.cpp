/*
 * Creates a bare widget with no content of its own.
 */
#include "forms/editpersons.h"

EditPersons::EditPersons(QWidget *parent)
    : QWidget(parent)
{
}
