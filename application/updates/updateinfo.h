#ifndef UPDATEINFO_H
#define UPDATEINFO_H

#include <QMetaType>

// One update of the program as the maker's update server describes it. The
// reading of the update information fills it; the download dialog and the
// update loader pass it along by value.
class UpdateInfo
{
};

Q_DECLARE_METATYPE(UpdateInfo)

#endif // UPDATEINFO_H
