#include "forms/actediting.h"

#include "common/dialogseam.h"
#include "db/dbactscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/sentdocuments.h"
#include "forms/listquery.h"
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
    if (stored.localId < 0 || stored.localId != act.localId)
        return false;
    act = stored;
    return SentDocuments::isFinal(stored.utmState);
}

namespace {

QString volumeText(quint32 capacity)
{
    return capacity == 0
        ? QStringLiteral("нефас.")
        : QStringLiteral("%1 л").arg(ListQuery::fixed(double(capacity) / 1000.0, 3));
}

// What the user is told of a product changed in the directory since the
// line showed it; nothing when the line still shows it as it goes.
QStringList changesOf(const ProductItem &shown, const ProductItem &stored)
{
    QStringList changes;
    if (stored.egaisCode != shown.egaisCode)
        changes << QStringLiteral("Код ЕГАИС товара \"%1\" исправлен в справочнике: %2.")
                       .arg(shown.name, stored.egaisCode);
    if (stored.capacity != shown.capacity) {
        changes << QStringLiteral("Объём товара \"%1\" исправлен в справочнике: %2 (было: %3).")
                       .arg(shown.name, volumeText(stored.capacity), volumeText(shown.capacity));
        // Unpacked goods are counted in millilitres, packed ones in pieces:
        // the number typed now reads otherwise.
        if ((stored.capacity == 0) != (shown.capacity == 0))
            changes << QStringLiteral("Количество его строки теперь в %1: введите его заново или "
                                      "возьмите строку снова.")
                           .arg(stored.capacity == 0 ? QStringLiteral("литрах")
                                                     : QStringLiteral("штуках"));
    }
    if (stored.productCode != shown.productCode)
        changes << QStringLiteral(
                       "Вид продукции товара \"%1\" исправлен в справочнике: %2 (было: %3).")
                       .arg(shown.name, stored.productCode, shown.productCode);
    return changes;
}

} // namespace

bool linesShowTheirProducts(QList<ActPositionItem> &lines, QObject *parent)
{
    DbProductsController products;
    QStringList told;
    for (ActPositionItem &line : lines) {
        if (line.product.id <= 0)
            continue;
        const ProductItem stored = products.loadProduct(line.product.id);
        if (stored.id != line.product.id)
            continue;
        const QStringList changes = changesOf(line.product, stored);
        if (changes.isEmpty())
            continue;
        told << changes;
        line.product = stored;
    }
    if (told.isEmpty())
        return true;
    told.removeDuplicates();
    told << QStringLiteral("Проверьте строки акта и отправьте его снова");
    DialogSeam::warning(QStringLiteral("Создание акта"), told.join(QLatin1Char(' ')),
                        DialogSeam::Ok, DialogSeam::NoButton, parent);
    return false;
}

qint64 cellQuantity(const QVariant &value)
{
    bool ok = false;
    const qint64 quantity = value.toString().trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    return quantity < 0 ? -1 : quantity;
}

} // namespace ActEditing
