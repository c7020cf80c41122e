/*
 * Converts the register model between text and number, with typeName(int) as the one table for
 * both directions.
 */
#include "interfaces/cashboxsettings.h"

CashboxSettings::CashboxSettings() = default;

CashboxSettings::CashboxSettings(const CashboxSettings &other) = default;

CashboxSettings &CashboxSettings::operator=(const CashboxSettings &other) = default;

CashboxSettings::~CashboxSettings() = default;

void CashboxSettings::setType(const QString &text)
{
    // " m_115 " becomes "M_115" here and matches the third candidate.
    const QString name = text.simplified().toUpper();
    for (int candidate : {M_180, M_130, M_115}) {
        if (name == typeName(candidate)) {
            type = candidate;
            return;
        }
    }
    // An unknown text replaces the earlier model instead of leaving it in place.
    type = UNKNOWN;
}

QString CashboxSettings::typeName() const
{
    return typeName(type);
}

QString CashboxSettings::typeName(int type)
{
    switch (type) {
    case M_180:
        return QStringLiteral("M_180");
    case M_130:
        return QStringLiteral("M_130");
    case M_115:
        return QStringLiteral("M_115");
    default:
        return QStringLiteral("UNKNOWN");
    }
}
