#include "forms/editsettings.h"

EditSettings::EditSettings(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Настройки"));
}
