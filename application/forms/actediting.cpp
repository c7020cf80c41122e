/*
 * Supports an act editor around sending: it checks the header, the document's bounds and the
 * products of the lines, and afterwards reloads the act to see whether it may still be edited. A
 * failed check answers false, which lets the caller stop there. The comment helpers join and split
 * one text that holds both a list entry and a note. No state is kept between calls.
 */
#include "forms/actediting.h"

#include "common/dialogseam.h"
#include "db/dbactscontroller.h"
#include "db/sentdocuments.h"
#include "forms/shownproducts.h"
#include "records/actitem.h"
#include "requests/documentbounds.h"

#include <QComboBox>
#include <QDate>

namespace ActEditing {

QString joinComment(const QString &entry, const QString &note)
{
    return QStringLiteral("%1|%2").arg(entry, note);
}

QString commentEntry(const QString &comment)
{
    // The first bar divides, so a note may hold bars itself: "A|b|c" gives the entry "A" and the
    // note "b|c". An entry with a bar would be cut short.
    const int bar = comment.indexOf(QLatin1Char('|'));
    return bar < 0 ? comment : comment.left(bar);
}

QString commentNote(const QString &comment)
{
    const int bar = comment.indexOf(QLatin1Char('|'));
    return bar < 0 ? comment : comment.mid(bar + 1);
}

void showCommentEntry(QComboBox *entries, const QString &comment)
{
    const int entry
        = entries->findText(commentEntry(comment), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findText gives -1 when nothing matches, and setting that index would clear the current
    // choice.
    if (entry >= 0)
        entries->setCurrentIndex(entry);
}

bool headerIsComplete(const QString &number, const QDate &date, QObject *parent)
{
    const QString title = QStringLiteral("Создание акта");
    if (number.isEmpty()) {
        DialogSeam::warning(title, QStringLiteral("Введите номер акта"), DialogSeam::Ok,
                            DialogSeam::NoButton, parent);
        return false;
    }
    if (!date.isValid()) {
        DialogSeam::warning(title, QStringLiteral("Неверная дата акта"), DialogSeam::Ok,
                            DialogSeam::NoButton, parent);
        return false;
    }
    return true;
}

bool fitsDocument(const ActItem &act, QObject *parent)
{
    // All the problems go into one box, a line for each, while headerIsComplete stops at the
    // first.
    const QStringList problems = DocumentBounds::actProblems(act);
    if (problems.isEmpty())
        return true;
    DialogSeam::warning(QStringLiteral("Создание акта"), problems.join(QLatin1Char('\n')),
                        DialogSeam::Ok, DialogSeam::NoButton, parent);
    return false;
}

bool followStoredAct(ActItem &act)
{
    const ActItem stored = DbActsController().loadAct(act.localId);
    // The id must be the one asked for and not negative: for an act not stored yet, with id -1, an
    // equal -1 would otherwise pass as a stored act and overwrite what the editor holds.
    if (stored.localId < 0 || stored.localId != act.localId)
        return false;
    act = stored;
    return SentDocuments::isFinal(stored.utmState);
}

bool linesShowTheirProducts(QList<ActPositionItem> &lines, QObject *parent)
{
    return ShownProducts::linesTakeStored(lines, QStringLiteral("Создание акта"),
                                          QStringLiteral("Проверьте строки акта и отправьте его "
                                                         "снова"),
                                          parent);
}

qint64 cellQuantity(const QVariant &value)
{
    bool ok = false;
    // " 12 " gives 12 and "-3" gives -1, while "1.5", an empty text and a number too large for 64
    // bits fail to convert and give 0.
    const qint64 quantity = value.toString().trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    return quantity < 0 ? -1 : quantity;
}

} // namespace ActEditing
