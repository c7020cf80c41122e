#ifndef XMLTEMPLATE_H
#define XMLTEMPLATE_H

#include <QHash>
#include <QString>
#include <QStringList>

// The values of the placeholders of an EGAIS document template and the one
// routine that puts them in. A placeholder is a name in upper case between two
// at signs ("@FSRAR_ID@"). Every line is filled in a single pass from left to
// right: a value is never searched again, so text that came from a value can
// never be taken for a placeholder, whatever it holds.
//
//     XmlTemplate values;
//     values.text(QStringLiteral("@ACT_NO@"), act.actNumber)        // escaped
//         .xml(QStringLiteral("@COMMENT@"), noteLine)               // as it stands
//         .lines(QStringLiteral("@POSITIONS@"), positionLines);     // lines of their own
//     const QStringList body = values.fill(templateLines, XmlTemplate::DropEmptyLines);
class XmlTemplate
{
public:
    // Whether a line that is empty once filled stays in the document.
    enum EmptyLines { KeepEmptyLines, DropEmptyLines };

    // Plain text: put in with the XML special characters escaped, so it is
    // safe inside an element and inside a double-quoted attribute.
    XmlTemplate &text(const QString &placeholder, const QString &value);
    // A piece of XML that a record writer made and escaped itself: put in as
    // it stands.
    XmlTemplate &xml(const QString &placeholder, const QString &fragment);
    // Lines of XML that a record writer made: the placeholder is removed from
    // its line, and these lines come before what is left of that line.
    XmlTemplate &lines(const QString &placeholder, const QStringList &lines);

    bool contains(const QString &placeholder) const;

    // The template lines with every known placeholder filled. A placeholder
    // without a value is left as it is, with a warning in the log.
    QStringList fill(const QStringList &templateLines, EmptyLines emptyLines) const;

    // The lines of a template (UTF-8 text, line ends removed). False when the
    // resource or file cannot be read.
    static bool readLines(const QString &path, QStringList *lines);

    // Standard XML escaping of "&", "<", ">" and '"'.
    static QString escaped(const QString &text);

private:
    struct Value
    {
        QString inLine;
        QStringList ownLines;
        bool isLines = false;
    };

    XmlTemplate &set(const QString &placeholder, const Value &value);

    QHash<QString, Value> m_values;
};

#endif // XMLTEMPLATE_H
