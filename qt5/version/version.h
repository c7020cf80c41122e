#ifndef VERSION_H
#define VERSION_H

#include <QString>

// A version number major.minor.patch with an optional pre-release suffix
// ("a", "b" or "rc" and what follows, for example rc1). A text that does not
// parse gives -1.-1.-1 without a suffix.
class Version
{
public:
    explicit Version(const QString &text = QString());

    int major() const { return m_major; }
    int minor() const { return m_minor; }
    int patch() const { return m_patch; }
    QString suffix() const { return m_suffix; }

    bool isValid() const;
    QString toString() const;

    bool operator==(const Version &other) const;
    bool operator!=(const Version &other) const;
    // A pre-release comes before its release; suffixes of one kind are
    // ordered by their number (rc9 before rc10).
    bool operator<(const Version &other) const;
    bool operator>(const Version &other) const;
    bool operator<=(const Version &other) const;
    bool operator>=(const Version &other) const;

    static bool isEqual(const QString &first, const QString &second);
    static bool isGreater(const QString &first, const QString &second);
    static bool isLess(const QString &first, const QString &second);

private:
    int m_major = -1;
    int m_minor = -1;
    int m_patch = -1;
    QString m_suffix;
};

#endif // VERSION_H
