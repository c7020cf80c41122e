#include "records/iboxstatus.h"

IBoxStatus::~IBoxStatus() = default;

QString IBoxStatus::osName() const
{
    return QStringLiteral("Gnu/Linux");
}

qint64 IBoxStatus::composeStatus(int high, int low) const
{
    // Shifted as unsigned: shifting a negative signed value is undefined.
    const quint64 value = (static_cast<quint64>(static_cast<quint32>(high)) << 32)
        | static_cast<quint64>(static_cast<qint64>(low));
    return static_cast<qint64>(value);
}
