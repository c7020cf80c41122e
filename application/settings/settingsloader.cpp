/*
 * Loading and saving go through one module, built on first use and kept as long as the loader, so
 * both share its state.
 */
#include "settings/settingsloader.h"

#include "settings/inisettingsloadmodule.h"

SettingsLoader::SettingsLoader() = default;

SettingsLoader::~SettingsLoader() = default;

bool SettingsLoader::load()
{
    return module()->load();
}

bool SettingsLoader::save()
{
    return module()->save();
}

AbstractSettingsLoadModule *SettingsLoader::module()
{
    if (m_module.isNull())
        m_module.reset(new IniSettingsLoadModule);
    return m_module.data();
}
