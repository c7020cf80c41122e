/*
 * Compares a product as a document line shows it with the product as stored, and words the
 * differences for the user. The checks in told are independent, so several changes are reported
 * together, in a fixed order.
 */
#include "records/productchanges.h"

namespace ProductChanges {

namespace {

// A capacity of 0 marks unpacked goods and has no volume to print. Otherwise millilitres become
// litres with three decimals: 500 gives "0.500 л".
QString volumeText(quint32 capacity)
{
    return capacity == 0
        ? QStringLiteral("нефас.")
        : QStringLiteral("%1 л").arg(QString::number(double(capacity) / 1000.0, 'f', 3));
}

QString organisationText(const PersonItem &person)
{
    return person.fullName.isEmpty() ? person.clientRegId : person.fullName;
}

} // namespace

// Sentences carry the shown name even when the name itself changed, since that is the one the user
// sees in the line. Producers are compared by their second-format lines, so a difference in id or
// wbVersion alone is not reported.
QStringList told(const ProductItem &shown, const ProductItem &stored)
{
    QStringList changes;
    if (stored.name != shown.name)
        changes << QStringLiteral("Наименование товара \"%1\" исправлено в справочнике: %2.")
                       .arg(shown.name, stored.name);
    if (stored.egaisCode != shown.egaisCode)
        changes << QStringLiteral("Код ЕГАИС товара \"%1\" исправлен в справочнике: %2.")
                       .arg(shown.name, stored.egaisCode);
    // A change from 500 to 700 adds one sentence. A change from 0 to 500 adds two, because the
    // goods turn from unpacked to packed.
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
    // The producer as the document names it.
    if (stored.producer.toXml_v2() != shown.producer.toXml_v2())
        changes << QStringLiteral("Производитель товара \"%1\" исправлен в справочнике: %2.")
                       .arg(shown.name, organisationText(stored.producer));
    return changes;
}

} // namespace ProductChanges
