#ifndef EDITSETTINGS_H
#define EDITSETTINGS_H

#include <QWidget>

// The settings tab. Placeholder with the form's interface until the form
// itself arrives.
class EditSettings : public QWidget
{
    Q_OBJECT

public:
    explicit EditSettings(QWidget *parent = nullptr);

signals:
    // Emitted after every save, once the settings file is written.
    void settingsChanged();
};

#endif // EDITSETTINGS_H
