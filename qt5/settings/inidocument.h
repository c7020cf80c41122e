#ifndef INIDOCUMENT_H
#define INIDOCUMENT_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

// An ini file as the lines a person edits, in the format QSettings reads
// (IniFormat). It reads a key's value as its line holds it and changes only
// the lines of the keys it is given: every other line, comment, blank and
// line end stays as it stands. (QSettings rewrites a whole file, sorted,
// from its own reading of every value, and that reading loses what a
// person writes by hand: see valueText().)
//
// A key is "section/key", or "key" for the general section, as QSettings
// names it.
class IniDocument
{
public:
    IniDocument() = default;
    explicit IniDocument(const QByteArray &content);

    // Reads the file; a missing file is an empty document. False, with the
    // reason, when the file is there but cannot be read.
    bool read(const QString &path, QString *error);
    // Puts the document in place of the file (written aside, then renamed
    // over it), whole or not at all. False, with the reason, when it cannot.
    bool write(const QString &path, QString *error) const;
    // Reads the file, lets change edit it and writes it back when it changed,
    // as one step among the edits that this process makes through here.
    static bool edit(const QString &path, const std::function<void(IniDocument &)> &change,
                     QString *error);

    QByteArray content() const;
    // Whether setValue() changed a line since the document was read.
    bool isModified() const { return m_modified; }

    // Every key with the text of its value as its line holds it (the blanks
    // around it trimmed), in the order of the file. A key written twice has
    // the text of its last line, which is the one QSettings reads.
    QList<QPair<QString, QString>> entries() const;
    // The text of the key's value, as entries() gives it; null when no line
    // holds the key.
    QString rawValue(const QString &key) const;
    // Gives the key this value. Its line (the last, when it has two) changes
    // after the "="; a key without a line gets one after the last key of its
    // section, or after the section's header; a missing section is added at
    // the end. The value is written as QSettings writes it (escapedValue()).
    void setValue(const QString &key, const QString &value);

    // The value that the text of a line stands for. Text that QSettings
    // wrote, and would write again for what it reads there (see
    // escapedValue()), is read as QSettings reads it. Any other text was
    // written by hand and stands for itself, as the Windows profile
    // functions read it: a "," or ";" in it is part of it, a backslash is a
    // backslash; only a pair of double quotes around the whole is taken off.
    // A control character (a "\t" in "C:\temp") is never taken for meant.
    static QString valueText(const QString &raw);
    // The text QSettings writes for a text value: quoted when it holds ",",
    // ";" or "=" or has a blank at an end, with "\\", "\"", "\t" and the like,
    // "\x" codes for characters outside printable ASCII, "@" doubled in front.
    static QString escapedValue(const QString &value);

private:
    struct Line
    {
        QByteArray text;
        // "\n", "\r\n", "\r", or empty for a last line without one.
        QByteArray end;
    };
    // What a line holds, for a key line also the byte where its value
    // begins.
    struct Parsed
    {
        enum Kind { Other, Section, Key };
        Kind kind = Other;
        QString section;
        QString key;
        QString raw;
        int valueStart = -1;
    };

    QString decoded(const char *bytes, int size) const;
    QByteArray encoded(const QString &text) const;
    QVector<Parsed> parse() const;
    Parsed parseLine(const QByteArray &bytes, const QString &section) const;
    // The key's last line; -1 without one.
    int lineOf(const QString &key) const;
    void insertLine(int index, const QString &text);

    QList<Line> m_lines;
    // What each line holds, kept with the lines.
    QVector<Parsed> m_parsed;
    bool m_bom = false;
    bool m_utf8 = true;
    // The file's own line end, for the lines that are added.
    QByteArray m_newline = "\n";
    bool m_modified = false;
};

#endif // INIDOCUMENT_H
