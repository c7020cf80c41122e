#ifndef ABSTRACTSETTINGSLOADMODULE_H
#define ABSTRACTSETTINGSLOADMODULE_H

// Loads the process-wide settings from, and saves them to, one store.
class AbstractSettingsLoadModule
{
public:
    virtual ~AbstractSettingsLoadModule() { }

    // Both return whether the store could be read or written.
    virtual bool load() = 0;
    virtual bool save() = 0;
};

#endif // ABSTRACTSETTINGSLOADMODULE_H
