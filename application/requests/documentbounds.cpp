#include "requests/documentbounds.h"

#include "records/actitem.h"
#include "records/waybillitem.h"
#include "requests/stockactvalues.h"

#include <QRegularExpression>

namespace {

// NoEmptyString50 and IdentityType of the EGAIS common types.
const int NumberBound = 50;
// The Value of a query parameter.
const int QueryValueBound = 255;
// ProductVCode: the product kind code.
const int ProductKindBound = 5;
// AlcCode: the product's EGAIS code.
const int AlcCodeBound = 64;
// The KPP: nine digits.
const int KppLength = 9;
// The Note of the acts.
const int ActNoteBound = 500;
// The Base and the Note of a waybill.
const int WaybillTextBound = 200;
// FullName and ShortName of organisations and products.
const int FullNameBound = 255;
const int ShortNameBound = 64;
// How much of a name a message quotes.
const int QuotedLength = 40;

bool isXmlChar(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
        || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Characters as the schema counts them: a surrogate pair is one.
int length(const QString &text)
{
    int count = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

// The schema's white space: what a number may neither begin nor end with.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
        || c == QLatin1Char('\r');
}

QString quoted(const QString &name)
{
    const QString text = DocumentBounds::xmlText(name);
    return QStringLiteral("«%1»").arg(
        text.size() > QuotedLength ? text.left(QuotedLength) + QChar(0x2026) : text);
}

// A number EGAIS keeps as it stands: nothing of it may be dropped, and the
// pattern of its element takes neither a line break nor a blank at either end.
void checkNumber(QStringList &problems, const QString &label, const QString &number, int bound)
{
    if (number.isEmpty()) {
        problems << QStringLiteral("%1 не указан").arg(label);
        return;
    }
    if (DocumentBounds::xmlText(number) != number || number.contains(QLatin1Char('\n'))
        || number.contains(QLatin1Char('\r')))
        problems << QStringLiteral("%1 содержит перевод строки или управляющий символ").arg(label);
    else if (isBlank(number.front()) || isBlank(number.back()))
        problems << QStringLiteral("%1 не должен начинаться или заканчиваться пробелом").arg(label);
    if (length(number) > bound)
        problems << QStringLiteral("%1 длиннее %2 символов").arg(label).arg(bound);
}

// Free text, counted as it goes: without the characters dropped.
void checkText(QStringList &problems, const QString &label, const QString &text, int bound)
{
    if (length(DocumentBounds::xmlText(text)) > bound)
        problems << QStringLiteral("%1 длиннее %2 символов").arg(label).arg(bound);
}

void checkName(QStringList &problems, const QString &what, const QString &name, int bound)
{
    if (length(DocumentBounds::xmlText(name)) > bound)
        problems << QStringLiteral("%1 %2 длиннее %3 символов").arg(what, quoted(name)).arg(bound);
}

// An organisation as its writers put it in: nothing without its FSRAR ID.
// The KPP is written in the second format for every Russian legal entity,
// in the first only when there is one; where written it is nine digits.
void checkPerson(QStringList &problems, const QString &whose, const PersonItem &person,
                 bool secondFormat)
{
    if (person.clientRegId.isEmpty())
        return;
    checkName(problems, QStringLiteral("Наименование ") + whose, person.fullName, FullNameBound);
    checkName(problems, QStringLiteral("Краткое наименование ") + whose, person.shortName,
              ShortNameBound);
    const bool kppWritten = secondFormat ? person.kind() == PersonItem::UL : !person.kpp.isEmpty();
    static const QRegularExpression nineDigits(QStringLiteral("^[0-9]{%1}$").arg(KppLength));
    if (kppWritten && !nineDigits.match(person.kpp).hasMatch())
        problems << QStringLiteral("КПП %1 %2 должен состоять из %3 цифр")
                        .arg(whose, quoted(person.fullName))
                        .arg(KppLength);
}

void checkProduct(QStringList &problems, const ProductItem &product, bool secondFormat)
{
    checkName(problems, QStringLiteral("Наименование товара"), product.name, FullNameBound);
    checkNumber(problems, QStringLiteral("Код ЕГАИС товара %1").arg(quoted(product.name)),
                product.egaisCode, AlcCodeBound);
    checkNumber(problems, QStringLiteral("Код вида продукции товара %1").arg(quoted(product.name)),
                product.productCode, ProductKindBound);
    checkPerson(problems, QStringLiteral("производителя"), product.producer, secondFormat);
}

// A charge-on line's form A as its InformF1 takes what the user types of
// it: the number of its waybill (TTN) whole, without a blank at an end.
void checkFormA(QStringList &problems, const ActItem &act)
{
    for (int row = 0; row < act.positions.size(); ++row) {
        const QString ttn = act.positions.at(row).informA.ttnNumber();
        if (!ttn.isEmpty())
            checkNumber(problems, QStringLiteral("Номер ТТН в справке А строки %1").arg(row + 1),
                        ttn, NumberBound);
    }
}

// What the form A needs beside: a quantity above 0 (its dialog starts at 0)
// and the number of its waybill.
void checkFormAGiven(QStringList &problems, const ActItem &act)
{
    for (int row = 0; row < act.positions.size(); ++row) {
        const InformAItem &informA = act.positions.at(row).informA;
        if (informA.quantity() == 0)
            problems << QStringLiteral("Количество в справке А строки %1 должно быть больше нуля")
                            .arg(row + 1);
        if (informA.ttnNumber().isEmpty())
            problems << QStringLiteral("Номер ТТН в справке А строки %1 не указан").arg(row + 1);
    }
}

// The content of a stock act takes at least one line; the lines of the
// charge-ons, the write-offs and the transfers a quantity above 0 (their
// schemas type it a positive decimal). Lines are named by their row, as the
// act's window numbers them.
void checkLines(QStringList &problems, const ActItem &act)
{
    if (act.positions.isEmpty()) {
        problems << QStringLiteral("В акте нет ни одной строки");
        return;
    }
    if (act.type != ActItem::ChargeOn && act.type != ActItem::WriteOff
        && act.type != ActItem::ChargeOnShop && act.type != ActItem::WriteOffShop
        && act.type != ActItem::TransferToShop && act.type != ActItem::TransferFromShop)
        return;
    for (int row = 0; row < act.positions.size(); ++row) {
        if (act.positions.at(row).quantity == 0)
            problems << QStringLiteral("Количество строки %1 должно быть больше нуля").arg(row + 1);
    }
}

// The bound a number keeps inside the identity made of it.
int numberBoundIn(const QString &identity, const QString &number)
{
    return qMin(NumberBound, NumberBound - (length(identity) - length(number)));
}

} // namespace

namespace DocumentBounds {

QString xmlText(const QString &text)
{
    // Most texts hold nothing to drop: they are given back as they are.
    QString result;
    bool dropped = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool pair
            = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const bool keep = pair || (!c.isSurrogate() && isXmlChar(c.unicode()));
        if (!keep && !dropped) {
            result = text.left(i);
            dropped = true;
        }
        if (keep && dropped) {
            result += c;
            if (pair)
                result += text.at(i + 1);
        }
        if (pair)
            ++i;
    }
    return dropped ? result : text;
}

QStringList actProblems(const ActItem &act)
{
    QStringList problems;
    const QString number = act.type == ActItem::RepealRequest ? QStringLiteral("Номер запроса")
                                                              : QStringLiteral("Номер акта");
    const QString note = QStringLiteral("Примечание");
    switch (act.type) {
    case ActItem::Confirmation:
    case ActItem::Rejection:
    case ActItem::Discrepancy:
        checkNumber(problems, number, act.actNumber, NumberBound);
        checkText(problems, note, act.description, ActNoteBound);
        break;
    case ActItem::RepealRequest:
        checkNumber(problems, number, act.actNumber, NumberBound);
        break;
    case ActItem::ChargeOn:
    case ActItem::WriteOff:
    case ActItem::ChargeOnShop:
    case ActItem::WriteOffShop:
    case ActItem::TransferToShop:
    case ActItem::TransferFromShop:
    case ActItem::FixBarcode:
    case ActItem::UnfixBarcode:
        // The charge-on act writes no identity: its number has the whole
        // bound of its element.
        checkNumber(problems, number, act.actNumber,
                    act.type == ActItem::ChargeOn
                        ? NumberBound
                        : numberBoundIn(StockActValues::identity(act), act.actNumber));
        if (act.type == ActItem::FixBarcode || act.type == ActItem::UnfixBarcode)
            checkText(problems, note, act.description, ActNoteBound);
        else if (act.type <= ActItem::WriteOffShop)
            checkText(problems, note, StockActValues::splitComment(act.description).note,
                      ActNoteBound);
        // Only these write the product of each line.
        if (act.type == ActItem::ChargeOn || act.type == ActItem::ChargeOnShop
            || act.type == ActItem::WriteOffShop) {
            for (const ActPositionItem &position : act.positions)
                checkProduct(problems, position.product, true);
        }
        if (act.type == ActItem::ChargeOn)
            checkFormA(problems, act);
        // Every road that posts the act asks here: the lines' bounds too.
        problems += actLineProblems(act);
        break;
    default:
        break;
    }
    problems.removeDuplicates();
    return problems;
}

QStringList actLineProblems(const ActItem &act)
{
    QStringList problems;
    switch (act.type) {
    case ActItem::ChargeOn:
    case ActItem::WriteOff:
    case ActItem::ChargeOnShop:
    case ActItem::WriteOffShop:
    case ActItem::TransferToShop:
    case ActItem::TransferFromShop:
    case ActItem::FixBarcode:
    case ActItem::UnfixBarcode:
        checkLines(problems, act);
        if (act.type == ActItem::ChargeOn)
            checkFormAGiven(problems, act);
        break;
    default:
        break;
    }
    problems.removeDuplicates();
    return problems;
}

QStringList waybillProblems(const WaybillItem &waybill)
{
    QStringList problems;
    const QString number = QStringLiteral("Номер накладной");
    const int bound = waybill.identity.startsWith(waybill.number)
        ? numberBoundIn(waybill.identity, waybill.number)
        : NumberBound;
    checkNumber(problems, number, waybill.number, bound);
    checkText(problems, QStringLiteral("Основание"), waybill.base, WaybillTextBound);
    checkText(problems, QStringLiteral("Примечание"), waybill.comment, WaybillTextBound);
    const bool secondFormat = waybill.xmlVersion != 1;
    checkPerson(problems, QStringLiteral("грузоотправителя"), waybill.shipper, secondFormat);
    checkPerson(problems, QStringLiteral("получателя"), waybill.consignee, secondFormat);
    for (const WaybillPositionItem &position : waybill.positions) {
        checkProduct(problems, position.product, secondFormat);
        if (position.quantity == 0)
            problems << QStringLiteral("Количество строки %1 должно быть больше нуля")
                            .arg(position.identity);
        checkNumber(problems, QStringLiteral("Номер справки А строки %1").arg(position.identity),
                    position.currFormARegId, NumberBound);
    }
    problems.removeDuplicates();
    return problems;
}

QString refusal(const QStringList &problems)
{
    if (problems.isEmpty())
        return QString();
    return QStringLiteral("Документ не отправлен в УТМ: %1")
        .arg(problems.join(QStringLiteral("; ")));
}

QStringList queryProblems(const QString &name, const QString &value)
{
    // An empty name or value is posted as it stands.
    QStringList problems;
    if (!name.isEmpty())
        checkNumber(problems, QStringLiteral("Код параметра запроса"), name, NumberBound);
    if (!value.isEmpty())
        checkNumber(problems, QStringLiteral("Параметр запроса %1").arg(quoted(name)), value,
                    QueryValueBound);
    return problems;
}

} // namespace DocumentBounds
