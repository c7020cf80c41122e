#ifndef SETTINGSLOADER_H
#define SETTINGSLOADER_H

#include "settings/abstractsettingsloadmodule.h"

#include <QSharedPointer>

// Loads and saves the settings as one step through the ini load module,
// which it makes at the first call.
class SettingsLoader
{
public:
    SettingsLoader();
    ~SettingsLoader();

    bool load();
    bool save();

private:
    Q_DISABLE_COPY(SettingsLoader)

    AbstractSettingsLoadModule *module();

    QSharedPointer<AbstractSettingsLoadModule> m_module;
};

#endif // SETTINGSLOADER_H
