#ifndef XMLHELPERS_H
#define XMLHELPERS_H

#include <QString>
#include <QXmlStreamReader>

// The text of the element on whose start tag the reader stands; the reader is
// then on the element's end tag. An element without text reads as an empty,
// never a null, text. With the default behaviour a child element puts the
// reader into its error state and the text read so far is returned.
QString readText(QXmlStreamReader &reader,
                 QXmlStreamReader::ReadElementTextBehaviour behaviour
                 = QXmlStreamReader::ErrorOnUnexpectedElement);

// Logs a warning naming the document (`what`, in the genitive: "накладной")
// when the reader stopped on an XML error: the readers of whole documents
// return what they read before it, and the log keeps why the rest is missing.
void logXmlError(const QXmlStreamReader &reader, const char *what);

#endif // XMLHELPERS_H
