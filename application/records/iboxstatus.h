#ifndef IBOXSTATUS_H
#define IBOXSTATUS_H

#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

// The state of the workstation as the upload to the maker's server reads it:
// a map form, a 64-bit status made of two flag words, and the system name.
class IBoxStatus
{
public:
    virtual ~IBoxStatus();

    virtual QVariantMap toVariantMap() const = 0;
    virtual QSharedPointer<IBoxStatus> clone() const = 0;
    // The service flag word in the high half, the error flag word in the low.
    virtual qint64 status() const = 0;

    virtual int serviceFlags() const = 0;
    virtual void setServiceFlags(const int &flags) = 0;
    virtual void addServiceFlags(const int &flags) = 0; // bitwise OR
    virtual void maskServiceFlags(const int &flags) = 0; // bitwise AND

    virtual int errorFlags() const = 0;
    virtual void setErrorFlags(const int &flags) = 0;
    virtual void addErrorFlags(const int &flags) = 0;
    virtual void maskErrorFlags(const int &flags) = 0;

    virtual QString osName() const;
    // high in bits 32 to 63, OR-ed with low widened as a signed number: a
    // negative low sets all of the high bits.
    virtual qint64 composeStatus(int high, int low) const;
};

#endif // IBOXSTATUS_H
