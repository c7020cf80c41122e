#include "settings/inisettingsloadmodule.h"

#include "settings/settings.h"

bool IniSettingsLoadModule::load()
{
    // Building a view is what reads the file into the values.
    Settings settings;
    Q_UNUSED(settings)
    return true;
}

bool IniSettingsLoadModule::save()
{
    Settings settings;
    return settings.save();
}
