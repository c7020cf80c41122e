#ifndef INIDOCUMENT_H
#define INIDOCUMENT_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>

class IniValues;

// An ini file as the lines a person edits, in the format QSettings reads
// (IniFormat). It changes only the lines of the keys it is given: every
// other line, comment, blank and line end stays as it stands. (QSettings
// rewrites a whole file, sorted, and drops every comment.) What a line
// means is QSettings' to say: see IniValues.
//
// A key is "section/key", or "key" for the general section, as QSettings
// names it.
class IniDocument
{
public:
    IniDocument() = default;
    // The lines it adds end as the file's first line does; those of a file
    // without a line end of its own end with newFileLineEnd.
    explicit IniDocument(const QByteArray &content,
                         const QByteArray &newFileLineEnd = platformLineEnd());

    // The line end QSettings writes on this platform: CR LF on Windows.
    static QByteArray platformLineEnd();

    // Reads the file; a missing file is an empty document. False, with the
    // reason, when the file is there but cannot be read.
    bool read(const QString &path, QString *error);
    // The file's bytes, as read() takes them; none for a missing file.
    static bool readBytes(const QString &path, QByteArray *content, QString *error);
    // Puts the document in place of the file (written aside, then renamed
    // over it), whole or not at all. False, with the reason, when it cannot:
    // a read-only file, a folder that cannot take the new file beside the
    // old one, a full disk; the file is then as it was.
    bool write(const QString &path, QString *error) const;
    // The largest file the program reads as its settings; no edit makes a
    // file larger than this.
    static const qint64 MaxFileBytes = 1024 * 1024;

    // Reads the file, lets change edit it (given the file's values as
    // QSettings reads them) and writes it back when it changed, as one step
    // among the edits that this process and others make through here. The
    // file is written only when it then reads as before, but for the keys
    // given a value, which read as those values, and stays within
    // MaxFileBytes; otherwise, or when the file cannot be written whole,
    // false with the reason, and the file stays as it was.
    using Change = std::function<void(IniDocument &, const IniValues &)>;
    static bool edit(const QString &path, const Change &change, QString *error);

    QByteArray content() const;
    // Whether setValue() changed a line since the document was read.
    bool isModified() const { return m_modified; }

    // Gives the key this value. Its line (the last, when it has two) changes
    // between the "=" and a note after an unquoted ";", which stays; a key
    // without a line gets one after the last key of its section, or after
    // the section's header; a missing section is added at the end. The value
    // is written as QSettings writes it (escapedValue()).
    void setValue(const QString &key, const QString &value);
    // Gives the key this list, written as QSettings writes one: its items
    // joined with ", " (one item reads back as a text, none as no value).
    void setValue(const QString &key, const QStringList &values);
    // Whether the document, read as QSettings reads it, holds what `before`
    // held but for the keys given a value, and those as given, within
    // MaxFileBytes. False, with what to mend: the line that QSettings reads
    // together with the next one and that takes the key that reads
    // otherwise (or its section) with it, else that key.
    bool readsAsAssigned(const IniValues &before, QString *error) const;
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
        // Its number in the file as read; 0 for a line added since.
        int number = 0;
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
    static int lineOf(const QVector<Parsed> &parsed, const QString &key);
    // A run of lines that QSettings reads as one: an unclosed double quote,
    // or a backslash before the line end, takes the next line in.
    struct Joined
    {
        int first;
        int last;
        bool openQuote;
    };
    static QVector<Joined> joinedLines(const QList<Line> &lines);
    // What to mend where the key reads otherwise than it should: the line
    // that QSettings reads together with the next and that takes the key's
    // line or its section's header in, in the file as read or as edited;
    // empty when there is none. The line goes by its number and its key,
    // never its value (a password as often as not); a section header is
    // quoted.
    QString joinedLineToMend(const QString &key) const;
    // Puts the text after the key's "=", as QSettings is to read it back.
    void setLine(const QString &key, const QString &escaped, const QVariant &reading);
    void insertLine(int index, const QString &text);

    QList<Line> m_lines;
    // What each line holds, kept with the lines.
    QVector<Parsed> m_parsed;
    // The lines as read, and what they held.
    QList<Line> m_readLines;
    QVector<Parsed> m_readParsed;
    bool m_bom = false;
    bool m_utf8 = true;
    // The file's own line end, for the lines that are added.
    QByteArray m_newline = platformLineEnd();
    bool m_modified = false;
    // What the keys given values since the document was read are to read as.
    QHash<QString, QVariant> m_assigned;
};

#endif // INIDOCUMENT_H
