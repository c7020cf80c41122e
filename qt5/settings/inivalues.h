#ifndef INIVALUES_H
#define INIVALUES_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

// The values of an ini file as QSettings (IniFormat) reads them: every key
// that QSettings lists ("section/key", or "key" for the general section), in
// its order, with the value that QSettings gives for it. QSettings itself
// does the reading, so a note after a value, quotes, escapes, lists and the
// byte-order mark mean here what they always meant in the program's file.
//
// It reads a copy of the bytes (in the temporary folder, else in the user's
// cache folder; readable by the user alone, removed at once), not the file
// in place: QSettings keeps what it read of a file and reads it again only
// when the file's size or time has changed, and a file rewritten within one
// millisecond to the same size would still give its old values. The last
// contents read are kept with their values, so an unchanged file costs a
// comparison of its bytes.
class IniValues
{
public:
    IniValues() = default;

    // The values of these bytes. False, with the reason, when they could not
    // be read (no temporary copy could be made).
    static bool read(const QByteArray &content, IniValues *values, QString *error);
    // The values of the file; a missing file has none. False, with the
    // reason, when the file is there but cannot be read.
    static bool readFile(const QString &path, IniValues *values, QString *error);

    // Whether two values read are the same: as QVariant compares them, and
    // the ones it cannot compare (a "@Variant(...)" of any type, a NaN)
    // by their serialized form.
    static bool isSame(const QVariant &left, const QVariant &right);

    const QStringList &keys() const { return m_keys; }
    bool contains(const QString &key) const { return m_values.contains(key); }
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const
    {
        return m_values.value(key, defaultValue);
    }

private:
    // What QSettings reads from the file at this path.
    void readInPlace(const QString &path);

    QStringList m_keys;
    QHash<QString, QVariant> m_values;
};

#endif // INIVALUES_H
