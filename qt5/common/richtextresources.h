#ifndef RICHTEXTRESOURCES_H
#define RICHTEXTRESOURCES_H

#include <QString>

// Rich text from a peer with every reference to an outside resource taken
// out: images, background images, style sheets and their imports. Qt's text
// document loads what such a reference names, local files included, when it
// lays the text out; a name like /dev/zero would never finish loading. The
// rest of the markup is kept.
QString withoutResourceReferences(const QString &html);

#endif // RICHTEXTRESOURCES_H
